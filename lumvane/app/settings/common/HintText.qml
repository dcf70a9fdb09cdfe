import QtQuick

// A grey explanation under a field or a button.
Text {
    textFormat: Text.PlainText
    color: "#FF8A8A8A"
    font.pixelSize: 12
    wrapMode: Text.Wrap
}
