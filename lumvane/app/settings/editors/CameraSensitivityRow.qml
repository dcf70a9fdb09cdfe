import QtQuick
import Lumvane.App
import Lumvane.Settings
import "../common"

// The camera sensitivity: its field, applied on Enter only, and the unit.
Item {
    id: row
    property string sensitivityText
    signal typed(string text)
    signal submitted(string text)
    height: 48

    onSensitivityTextChanged: {
        if (field.text !== sensitivityText)
            field.text = sensitivityText;
    }
    Component.onCompleted: field.text = sensitivityText

    RowLabel {
        anchors.left: parent.left
        anchors.right: controls.left
        anchors.rightMargin: 12
        text: Texts.text.sensitivity
    }
    Row {
        id: controls
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12

        FilteredTextField {
            id: field
            objectName: "sensitivityField"
            anchors.verticalCenter: parent.verticalCenter
            width: 96
            filter: "unsignedDecimal"
            inputMethodHints: Qt.ImhFormattedNumbersOnly | Qt.ImhNoPredictiveText
            horizontalAlignment: TextInput.AlignHCenter
            onTextChanged: {
                if (text !== row.sensitivityText)
                    row.typed(text);
            }
            onAccepted: row.submitted(text)
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: Texts.text.cameraSensitivityUnit
            textFormat: Text.PlainText
            color: "#FF8A8A8A"
            font.pixelSize: 13
        }
    }
}
