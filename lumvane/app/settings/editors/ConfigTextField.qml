import QtQuick
import Lumvane.Settings
import "../common"

// A go-to settings field: digits, "." and "," only, following the model's text. Enter saves
// nothing.
FilteredTextField {
    id: field
    property string modelText
    signal typed(string text)
    filter: "decimalList"
    inputMethodHints: Qt.ImhFormattedNumbersOnly | Qt.ImhNoPredictiveText

    onModelTextChanged: {
        if (text !== modelText)
            text = modelText;
    }
    Component.onCompleted: text = modelText
    onTextChanged: {
        if (text !== modelText)
            typed(text);
    }
}
