import QtQuick
import Lumvane.App
import Lumvane.Flight

// The tray: nothing while there is nothing to tell and the list is closed; else the list or the
// peek above the pill.
Column {
    id: widget
    objectName: "pilotNotificationsWidget"
    property PilotTrayModel tray
    readonly property bool shown: !!widget.tray && (widget.tray.count > 0 || widget.tray.expanded)
    visible: shown
    spacing: 4

    function colorOf(level) {
        return level === "max" ? "#FFE85353" : level === "mid" ? "#FFFF9F57" : "#FFE1DA3D";
    }

    Rectangle {
        objectName: "peekBanner"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: widget.shown && !widget.tray.expanded && widget.tray.peeking
        width: Math.min(360, peekText.implicitWidth + 24)
        height: peekText.implicitHeight + 12
        radius: 6
        color: visible ? widget.colorOf(widget.tray.peekLevel) : "transparent"
        InputBlocker {}
        Text {
            id: peekText
            anchors.centerIn: parent
            width: Math.min(implicitWidth, 336)
            text: widget.shown ? widget.tray.peekText : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: widget.shown && widget.tray.peekLevel === "low" ? "black" : "white"
            font.pixelSize: 13
        }
    }

    Rectangle {
        objectName: "notificationList"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: widget.shown && widget.tray.expanded
        width: 320
        height: widget.shown && widget.tray.count === 0 ? empty.implicitHeight + 16 : Math.min(200, rows.implicitHeight + 16)
        radius: 8
        color: "#E6202020"
        InputBlocker {}
        Text {
            id: empty
            anchors.centerIn: parent
            visible: widget.shown && widget.tray.count === 0
            text: Texts.text.noActiveAlerts
            textFormat: Text.PlainText
            color: "#FFB0B0B0"
            font.pixelSize: 13
        }
        Flickable {
            anchors.fill: parent
            anchors.margins: 8
            clip: true
            contentHeight: rows.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            Column {
                id: rows
                width: parent.width
                LayoutMirroring.enabled: AppState.rightToLeft
                LayoutMirroring.childrenInherit: true
                spacing: 6
                Repeater {
                    model: widget.shown ? widget.tray.notifications : []
                    delegate: Row {
                        required property var modelData
                        width: rows.width
                        spacing: 8
                        Rectangle {
                            y: 4
                            width: 8
                            height: 8
                            radius: 4
                            color: widget.colorOf(modelData.level)
                        }
                        Text {
                            width: parent.width - 16
                            horizontalAlignment: Text.AlignLeft
                            text: modelData.text
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: "white"
                            font.pixelSize: 13
                        }
                    }
                }
            }
        }
    }

    Rectangle {
        id: trayToggle
        objectName: "trayToggle"
        anchors.horizontalCenter: parent.horizontalCenter
        readonly property bool open: widget.shown && widget.tray.expanded
        width: pill.implicitWidth + 20
        height: 30
        radius: 15
        color: open ? "#E6202020" : "#FFE85353"
        Behavior on color {
            ColorAnimation {
                duration: 150
            }
        }
        Row {
            id: pill
            anchors.centerIn: parent
            spacing: 6
            LayoutMirroring.enabled: false
            Image {
                anchors.verticalCenter: parent.verticalCenter
                sourceSize.width: 16
                sourceSize.height: 16
                source: trayToggle.open ? "qrc:/lumvane/assets/icons/chevron_down.svg" : "qrc:/lumvane/assets/icons/bell.svg"
            }
            Text {
                objectName: "trayToggleText"
                anchors.verticalCenter: parent.verticalCenter
                text: trayToggle.open ? "Hide" : (widget.shown ? String(widget.tray.count) : "")
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: 13
                font.bold: true
            }
        }
        InputBlocker {
            onClicked: widget.tray.toggleExpanded()
        }
    }
}
