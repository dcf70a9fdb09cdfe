import QtQuick

// One line of a section: the label at the start, the value at the end.
Item {
    id: row
    // Required, so that a list model's roles of these names fill them without a binding.
    required property string label
    required property string value
    implicitHeight: Math.max(labelText.implicitHeight, valueText.implicitHeight) + 3

    Text {
        id: labelText
        objectName: "rowLabel"
        horizontalAlignment: Text.AlignLeft
        anchors.left: parent.left
        anchors.right: valueText.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: row.label
        textFormat: Text.PlainText
        color: "#FF9E9E9E"
        font.pixelSize: 10
        elide: Text.ElideRight
    }
    Text {
        id: valueText
        objectName: "rowValue"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, row.width * 0.7)
        horizontalAlignment: Text.AlignRight
        text: row.value
        textFormat: Text.PlainText
        color: "#FFE0E0E0"
        font.family: "monospace"
        font.pixelSize: 10
        elide: Text.ElideRight
    }
}
