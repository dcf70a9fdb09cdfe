import QtQuick

// A text button of a header or a row; `accent` draws it in the accent colour.
Text {
    id: action
    property bool accent: false
    property bool enabled: true
    signal tapped
    padding: 10
    textFormat: Text.PlainText
    color: !enabled ? "#FF555555" : (accent ? "#FF00AAFF" : "#FFCCCCCC")
    font.pixelSize: 15
    font.weight: Font.DemiBold

    TapHandler {
        enabled: action.enabled
        onTapped: action.tapped()
    }
}
