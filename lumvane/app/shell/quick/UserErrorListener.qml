import QtQuick
import Lumvane.App

// Shows the operator notices over whatever page is open: one at a time, red for errors and green
// for information, leaving with a fade before the next one comes in.
Item {
    id: layer
    default property alias content: body.data
    // The open touch keyboard's height: bars and toasts stay above it.
    property real keyboardHeight: 0

    Item {
        id: body
        anchors.fill: parent
    }

    // The pages' own notices, which every bus notice clears.
    Loader {
        anchors.fill: parent
        anchors.bottomMargin: layer.keyboardHeight
        source: "qrc:/qt-project.org/imports/Lumvane/Settings/common/LocalNoticeBar.qml"
    }

    Rectangle {
        id: notice
        objectName: "notice"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        // Clear of the flight screen's notification pill (30 high, 8 above the bottom).
        anchors.bottomMargin: 46 + layer.keyboardHeight
        width: Math.min(layer.width - 48, Math.ceil(metrics.advanceWidth) + 2 * label.x + 2)
        height: label.implicitHeight + 2 * label.y
        radius: 4
        color: Notices.error ? "#FFE84040" : "#FF00AA00"
        opacity: Notices.shown ? 1 : 0
        visible: opacity > 0

        Behavior on opacity {
            NumberAnimation {
                duration: Notices.exitMilliseconds
            }
        }

        TextMetrics {
            id: metrics
            font: label.font
            text: Notices.message
        }
        Text {
            id: label
            x: 14
            y: 14
            width: notice.width - 2 * x
            text: Notices.message
            textFormat: Text.PlainText
            color: "white"
            font.pointSize: 13
            wrapMode: Text.Wrap
        }
    }
}
