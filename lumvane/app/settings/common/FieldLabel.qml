import QtQuick

// The label over a settings field.
Text {
    textFormat: Text.PlainText
    color: "#FFCCCCCC"
    font.pixelSize: 13
}
