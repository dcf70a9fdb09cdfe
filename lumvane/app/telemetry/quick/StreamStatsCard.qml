import QtQuick

// One received video stream: its node and stream id over its figures, bordered green while
// active, else red.
Item {
    id: card
    property string dot
    property string header
    property var rows: []
    readonly property color tint: dot
    objectName: "streamCard"
    height: box.height + 8

    Rectangle {
        id: box
        width: parent.width
        height: lines.implicitHeight + 16
        radius: 6
        color: "#0DFFFFFF"
        border.width: 1
        border.color: Qt.rgba(card.tint.r, card.tint.g, card.tint.b, 0.5)

        Column {
            id: lines
            x: 8
            y: 8
            width: parent.width - 16

            Row {
                width: lines.width
                spacing: 6
                Rectangle {
                    objectName: "streamDot"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 6
                    height: 6
                    radius: 3
                    color: card.dot
                }
                Text {
                    objectName: "streamHeader"
                    horizontalAlignment: Text.AlignLeft
                    text: card.header
                    textFormat: Text.PlainText
                    color: "#FFE0E0E0"
                    font.family: "monospace"
                    font.pixelSize: 10
                }
            }
            Item { width: 1; height: 6 }
            Repeater {
                model: card.rows
                delegate: TelemetryRow {
                    required property var modelData
                    width: parent.width
                    label: modelData[0]
                    value: modelData[1]
                }
            }
        }
    }
}
