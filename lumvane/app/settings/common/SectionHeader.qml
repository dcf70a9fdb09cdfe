import QtQuick

// A section's heading in the accent colour over a thin rule.
Column {
    id: header
    property alias text: label.text
    spacing: 4

    Text {
        id: label
        width: header.width
        textFormat: Text.PlainText
        color: "#FF00AAFF"
        font.pixelSize: 15
        font.weight: Font.DemiBold
    }
    Rectangle {
        width: header.width
        height: 1
        color: "#4000AAFF"
    }
}
