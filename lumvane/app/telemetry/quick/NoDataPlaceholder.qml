import QtQuick

// A section's note in place of its rows ("No data", "No sensors reported").
Item {
    property alias text: label.text
    implicitHeight: label.implicitHeight + 4

    Text {
        id: label
        objectName: "placeholderText"
        horizontalAlignment: Text.AlignLeft
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 4
        textFormat: Text.PlainText
        color: "#FF9E9E9E"
        font.pixelSize: 10
        elide: Text.ElideRight
    }
}
