import QtQuick
import Lumvane.App
import Lumvane.Settings

// The pages' local notices in the page frame: a persistent bar at the bottom with its "Copy"
// action, swiped away sideways, or a short floating toast.
Item {
    id: layer

    Rectangle {
        id: bar
        objectName: "localNotice"
        readonly property bool toast: LocalNotices.toast
        visible: LocalNotices.shown
        anchors.bottom: parent.bottom
        anchors.bottomMargin: toast ? 24 : 0
        x: (toast ? (layer.width - width) / 2 : 0) + swipe.translation.x
        width: toast ? Math.min(layer.width - 48, row.implicitWidth + 32) : layer.width
        height: Math.max(48, message.implicitHeight + 28)
        radius: toast ? 6 : 0
        color: toast ? "#FF00FF00" : (LocalNotices.error ? "#FFE84040" : "#FF1A1A1A")

        DragHandler {
            id: swipe
            objectName: "localNoticeSwipe"
            enabled: !bar.toast
            target: null
            yAxis.enabled: false
            onActiveChanged: {
                if (!active && Math.abs(translation.x) > bar.width / 4)
                    LocalNotices.dismiss();
            }
        }

        Row {
            id: row
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.right: bar.toast ? undefined : copyAction.left
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8

            Text {
                visible: bar.toast
                text: "✓"
                color: "black"
                font.pixelSize: 16
                font.bold: true
            }
            Text {
                id: message
                objectName: "localNoticeText"
                width: bar.toast ? implicitWidth : row.width
                text: LocalNotices.message
                textFormat: Text.PlainText
                color: bar.toast ? "black" : "white"
                font.pixelSize: 14
                font.bold: bar.toast
                wrapMode: Text.Wrap
            }
        }
        Text {
            id: copyAction
            objectName: "localNoticeCopy"
            visible: !bar.toast
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            padding: 8
            text: Texts.text.copy
            textFormat: Text.PlainText
            color: "#FF00AAFF"
            font.pixelSize: 14
            font.weight: Font.DemiBold

            TapHandler {
                onTapped: LocalNotices.copy()
            }
        }
    }
}
