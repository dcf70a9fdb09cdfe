import QtQuick
import Lumvane.App

// A keyboard binding: the bound letter in upper case, or the capture prompt while captured.
Item {
    id: row
    property alias label: name.text
    property string letter
    property string bindingKey
    property bool listening: false
    signal tapped
    height: 44

    RowLabel {
        id: name
        anchors.left: parent.left
        anchors.right: box.left
        anchors.rightMargin: 12
    }
    BoxButton {
        id: box
        objectName: "keyBox_" + row.bindingKey
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(96, implicitWidth)
        active: row.listening
        text: row.listening ? Texts.text.pressKey : row.letter
        font.family: row.listening ? "" : "monospace"
        font.pixelSize: row.listening ? 13 : 16
        onTapped: row.tapped()
    }
}
