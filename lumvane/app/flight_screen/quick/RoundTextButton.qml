import QtQuick

// A white circle with its letters in near-black.
PressButton {
    id: button
    property string label
    width: 40
    height: 40

    Rectangle {
        width: 40
        height: 40
        radius: 20
        color: "#FFFFFFFF"
        Text {
            anchors.centerIn: parent
            text: button.label
            textFormat: Text.PlainText
            color: "#FF1A1A1A"
            font.pixelSize: button.label.length > 1 ? 12 : 16
            font.bold: true
        }
    }
}
