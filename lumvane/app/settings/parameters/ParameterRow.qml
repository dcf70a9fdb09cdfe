import QtQuick
import QtQuick.Controls
import Lumvane.App

// One parameter: name, value (tap to edit), default; while edited, the editor with reset, the
// field, its inline error, and Cancel and Save or the spinner. Colours come from the model.
Rectangle {
    id: row
    required property int index
    required property string name
    required property string valueText
    required property string defaultText
    required property bool editing
    required property color background
    required property color barColor
    required property int barWidth
    required property color nameColor
    required property color valueColor
    required property color iconColor
    required property string editText
    required property int editCaret
    required property string editError
    required property bool busy
    property real share
    property var table

    height: editing ? 64 : 48
    color: background
    Behavior on height {
        NumberAnimation {
            duration: 150
        }
    }

    Rectangle {
        // At the leading edge, the right one in a right-to-left layout.
        anchors.left: parent.left
        width: row.barWidth
        height: parent.height
        color: row.barColor
        visible: row.barWidth > 0
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: "#FF2A2A2A"
    }

    Row {
        anchors.fill: parent
        Text {
            objectName: "parameterName"
            width: row.share * 3
            height: parent.height
            leftPadding: row.LayoutMirroring.enabled ? 0 : 12
            rightPadding: row.LayoutMirroring.enabled ? 12 : 0
            verticalAlignment: Text.AlignVCenter
            text: row.name
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: row.nameColor
            font.family: "monospace"
            font.pixelSize: 13
            // Names read left to right in every language.
            LayoutMirroring.enabled: false
            horizontalAlignment: row.LayoutMirroring.enabled ? Text.AlignRight : Text.AlignLeft
        }
        Item {
            width: row.share * 3
            height: parent.height
            Row {
                visible: !row.editing
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                Text {
                    text: "✎"
                    color: row.iconColor
                    font.pixelSize: 13
                }
                Text {
                    objectName: "parameterValue"
                    text: row.valueText
                    color: row.valueColor
                    font.family: "monospace"
                    font.pixelSize: 13
                }
            }
            TapHandler {
                enabled: !row.editing
                cursorShape: Qt.PointingHandCursor
                onTapped: row.table.startEdit(row.name, row.index)
            }
            Row {
                visible: row.editing
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                Text {
                    objectName: "resetToDefault"
                    height: field.height
                    verticalAlignment: Text.AlignVCenter
                    text: "↺"
                    color: "#FF8A8A8A"
                    font.pixelSize: 18
                    ToolTip.text: Texts.text.resetToDefault
                    ToolTip.visible: resetHover.hovered
                    HoverHandler {
                        id: resetHover
                    }
                    TapHandler {
                        onTapped: row.table.resetToDefault(row.name)
                    }
                }
                Column {
                    TextField {
                        id: field
                        objectName: "editField_" + row.name
                        width: row.share * 3 - 40
                        height: 32
                        color: row.editError.length > 0 ? "#FFE84040" : "white"
                        font.family: "monospace"
                        font.pixelSize: 13
                        LayoutMirroring.enabled: false
                        horizontalAlignment: TextInput.AlignLeft
                        inputMethodHints: Qt.ImhFormattedNumbersOnly | Qt.ImhNoPredictiveText
                        property bool settingText: false
                        onTextEdited: {
                            if (settingText)
                                return;
                            const shown = row.table.edit(row.name, text, cursorPosition);
                            if (shown.text !== text) {
                                settingText = true;
                                text = shown.text;
                                cursorPosition = shown.caret;
                                settingText = false;
                            }
                        }
                        onCursorPositionChanged: {
                            if (!settingText && activeFocus)
                                row.table.moveCaret(row.name, cursorPosition);
                        }
                        onAccepted: row.table.commit(row.name)
                        Keys.onEscapePressed: row.table.cancelEdit()
                        background: Rectangle {
                            color: "#FF222222"
                            radius: 4
                            border.width: 1
                            border.color: "#FF00AAFF"
                        }
                    }
                    Text {
                        objectName: "inlineError"
                        width: field.width
                        text: row.editError
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: "#FFE84040"
                        font.pixelSize: 10
                    }
                }
            }
        }
        Text {
            width: row.share * 2
            height: parent.height
            verticalAlignment: Text.AlignVCenter
            text: row.defaultText
            color: "#FF8A8A8A"
            font.family: "monospace"
            font.pixelSize: 13
        }
        Item {
            width: 150
            height: parent.height
            BusyIndicator {
                anchors.centerIn: parent
                width: 24
                height: 24
                visible: row.editing && row.busy
                running: visible
            }
            Row {
                anchors.centerIn: parent
                spacing: 36
                visible: row.editing && !row.busy
                Text {
                    objectName: "cancelEdit"
                    text: "✕"
                    color: "#FFFF4444"
                    font.pixelSize: 20
                    ToolTip.text: Texts.text.cancel
                    TapHandler {
                        onTapped: row.table.cancelEdit()
                    }
                }
                Text {
                    objectName: "saveEdit"
                    text: "✓"
                    color: "#FF00FF00"
                    font.pixelSize: 20
                    ToolTip.text: Texts.text.save
                    TapHandler {
                        onTapped: row.table.commit(row.name)
                    }
                }
            }
        }
    }

    // Entering edit mode, also when the row is made already editing: the model's text and caret,
    // and focus. Read once every role of the change has arrived, since `editing` may come before
    // `editText`.
    function initEdit() {
        // Qt's type files list Qt.callLater as a property, not a method.
        Qt.callLater(() => { // qmllint disable type
            if (!row.editing)
                return;
            field.settingText = true;
            field.text = row.editText;
            field.cursorPosition = row.editCaret;
            field.settingText = false;
            field.forceActiveFocus();
        });
    }
    // The field hidden with the edit lets go of the focus, and the touch keyboard closes.
    onEditingChanged: {
        if (editing)
            initEdit();
        else
            field.focus = false;
    }
    Component.onCompleted: if (editing)
        initEdit()
}
