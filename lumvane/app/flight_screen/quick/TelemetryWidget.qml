import QtQuick
import Lumvane.App
import Lumvane.Flight

// The read-out: timer and status badges, two rows of three figures, the warning badges. Every
// size is a multiple of s, the window width over 1040.
Rectangle {
    id: panel
    objectName: "telemetryWidget"
    property TelemetryReadoutModel telemetry
    property real windowWidth: 1040
    readonly property real s: windowWidth / 1040
    width: 320 * s
    height: content.implicitHeight + 8 * s
    radius: 8 * s
    color: "#99000000"

    InputBlocker {}

    component Figure: Item {
        id: figure
        property string label
        property string value
        property string unit
        width: 84 * panel.s
        height: caption.height + number.height
        Text {
            id: caption
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: figure.label
            textFormat: Text.PlainText
            // A caption too wide for its cell (the altitude's with its source, in Arabic) shrinks
            // before it loses letters: the source is what tells the operator which altitude it is.
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: Math.round(7 * panel.s)
            elide: Text.ElideRight
            color: "#FFB0B0B0"
            font.pixelSize: 10 * panel.s
        }
        Row {
            anchors.top: caption.bottom
            LayoutMirroring.enabled: false
            Text {
                id: number
                width: 52 * panel.s
                horizontalAlignment: Text.AlignRight
                text: figure.value
                textFormat: Text.PlainText
                color: "white"
                font.family: "DejaVu Sans Mono"
                font.pixelSize: 16 * panel.s
            }
            Text {
                width: 24 * panel.s
                anchors.baseline: number.baseline
                text: " " + figure.unit
                textFormat: Text.PlainText
                color: "#FFD0D0D0"
                font.pixelSize: 9 * panel.s
            }
        }
    }

    component Badge: Rectangle {
        id: badge
        property string label
        property bool active
        property color activeColor
        width: Math.max(36 * panel.s, text.implicitWidth + 8 * panel.s)
        height: 16 * panel.s
        radius: 3 * panel.s
        color: active ? activeColor : "#FF656565"
        opacity: active ? 1 : 0.3
        Text {
            id: text
            anchors.centerIn: parent
            text: badge.label
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 10 * panel.s
            font.bold: true
        }
    }

    Column {
        id: content
        anchors.horizontalCenter: parent.horizontalCenter
        LayoutMirroring.enabled: AppState.rightToLeft
        LayoutMirroring.childrenInherit: true
        y: 4 * panel.s
        spacing: 0

        Item {
            width: 260 * panel.s
            height: 18 * panel.s
            LayoutMirroring.enabled: false
            Rectangle {
                objectName: "flightTimer"
                x: 20 * panel.s - (panel.width - parent.width) / 2
                width: 52 * panel.s
                height: 16 * panel.s
                radius: 3 * panel.s
                color: "#FF333333"
                opacity: panel.telemetry && panel.telemetry.timerActive ? 1 : 0.3
                Text {
                    anchors.centerIn: parent
                    text: panel.telemetry ? panel.telemetry.timer : ""
                    textFormat: Text.PlainText
                    color: "white"
                    font.family: "DejaVu Sans Mono"
                    font.pixelSize: 11 * panel.s
                }
            }
            Row {
                objectName: "fpvStatusWidget"
                anchors.centerIn: parent
                spacing: 2 * panel.s
                Badge {
                    objectName: "armBadge"
                    label: "ARM"
                    active: !!panel.telemetry && panel.telemetry.armed
                    activeColor: "#FFFF9455"
                }
                Badge {
                    objectName: "airBadge"
                    label: "AIR"
                    active: !!panel.telemetry && panel.telemetry.airborne
                    activeColor: "#FF0FA0E5"
                }
                Badge {
                    objectName: "modeBadge"
                    label: panel.telemetry ? panel.telemetry.modeName : "NONE"
                    active: !!panel.telemetry && panel.telemetry.modeActive
                    activeColor: "#FFD042C5"
                }
            }
        }
        Item {
            width: 1
            height: 4 * panel.s
        }
        Row {
            spacing: 4 * panel.s
            Figure {
                objectName: "speedFigure"
                label: Texts.text.hudSpeed
                value: panel.telemetry ? panel.telemetry.speed : "   --"
                unit: "km/h"
            }
            Figure {
                label: Texts.text.hudVerticalSpeed
                value: panel.telemetry ? panel.telemetry.verticalSpeed : "   --"
                unit: "m/s"
            }
            Figure {
                label: Texts.text.hudBattery
                value: panel.telemetry ? panel.telemetry.battery : "   --"
                unit: "%"
            }
        }
        Item {
            width: 1
            height: 5 * panel.s
        }
        Row {
            spacing: 4 * panel.s
            Figure {
                objectName: "altitudeFigure"
                label: Texts.text.hudAltitude + "(" + (panel.telemetry ? panel.telemetry.altitudeSource : "") + ")"
                value: panel.telemetry ? panel.telemetry.altitude : "   --"
                unit: "m"
            }
            Figure {
                label: Texts.text.hudBatteryTemp
                value: panel.telemetry ? panel.telemetry.batteryTemp : "   --"
                unit: "°C"
            }
            Figure {
                label: Texts.text.hudCurrent
                value: panel.telemetry ? panel.telemetry.current : "   --"
                unit: "A"
            }
        }
        Item {
            width: 1
            height: 4 * panel.s
        }
        Flow {
            objectName: "warningsWidget"
            width: 260 * panel.s
            spacing: 4 * panel.s
            LayoutMirroring.enabled: false
            Repeater {
                model: panel.telemetry ? panel.telemetry.warnings : []
                delegate: Rectangle {
                    required property var modelData
                    objectName: "warning_" + modelData.code
                    width: Math.max(24 * panel.s, code.implicitWidth + 6 * panel.s)
                    height: 16 * panel.s
                    radius: 3 * panel.s
                    color: modelData.level === "low" ? "#FFE1DA3D" : modelData.level === "mid" ? "#FFFF9F57" : modelData.level === "max" ? "#FFE85353" : "#FF656565"
                    opacity: modelData.level === "none" ? 0.5 : 1
                    // Dimmed as one picture: the fill must not show through the code.
                    layer.enabled: opacity < 1
                    Text {
                        id: code
                        anchors.centerIn: parent
                        text: modelData.code
                        textFormat: Text.PlainText
                        color: modelData.level === "low" ? "black" : "white"
                        font.pixelSize: 10 * panel.s
                        font.bold: true
                    }
                }
            }
        }
    }
}
