import QtQuick

// The label at the start of an editor row.
Text {
    anchors.verticalCenter: parent.verticalCenter
    textFormat: Text.PlainText
    color: "white"
    font.pixelSize: 14
    elide: Text.ElideRight
}
