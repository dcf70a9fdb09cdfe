import QtQuick
import QtQuick.Controls
import Lumvane.Settings

// A settings text field: every edit, typed or pasted, goes through the C++ filter of `filter`
// with the caret kept; `accepted` comes on Enter only, never on focus loss. Numbers, addresses,
// hex and paths stay left to right in every language: aligned left, and laid out left to right.
TextField {
    id: field
    property string filter
    property bool numeric: true
    property string lastText: ""
    property int lastCaret: 0
    property bool filtering: false

    color: "white"
    font.pixelSize: 15
    font.family: "monospace"
    horizontalAlignment: TextInput.AlignLeft
    LayoutMirroring.enabled: false
    selectByMouse: true
    // A field that takes digits alone asks the touch keyboard for its digits layout.
    readonly property bool digitsOnly: filter === "digits" || filter === "sixDigits"
    inputMethodHints: (digitsOnly ? Qt.ImhDigitsOnly : numeric ? Qt.ImhPreferNumbers : 0) | Qt.ImhNoPredictiveText
    background: Rectangle {
        color: "#FF222222"
        radius: 4
        border.width: 1
        border.color: field.activeFocus ? "#FF00AAFF" : "#FF444444"
    }

    Component.onCompleted: {
        TextFilters.keepLeftToRight(field);
        lastText = text;
        lastCaret = cursorPosition;
    }
    onTextChanged: {
        if (filtering)
            return;
        if (filter.length > 0) {
            const edit = TextFilters.apply(filter, lastText, lastCaret, text, cursorPosition);
            if (edit.text !== text) {
                filtering = true;
                text = edit.text;
                cursorPosition = edit.caret;
                filtering = false;
            }
        }
        lastText = text;
        lastCaret = cursorPosition;
    }
    onCursorPositionChanged: {
        if (!filtering && text === lastText)
            lastCaret = cursorPosition;
    }
}
