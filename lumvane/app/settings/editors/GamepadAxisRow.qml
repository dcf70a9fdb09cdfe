import QtQuick
import QtQuick.Controls
import Lumvane.App
import Lumvane.Settings
import "../common"

// A game-pad axis: its id, typed (applied on Enter only) or detected, and its inversion.
Item {
    id: row
    property alias label: name.text
    property string axisKey
    property string invertKey
    property string axisText
    property bool inverted: false
    property bool detecting: false
    property bool signedAxis: false
    signal typed(string text)
    signal submitted(string text)
    signal invertToggled
    signal detect
    height: 48

    onAxisTextChanged: {
        if (field.text !== axisText)
            field.text = axisText;
    }
    Component.onCompleted: field.text = axisText

    RowLabel {
        id: name
        anchors.left: parent.left
        anchors.right: controls.left
        anchors.rightMargin: 12
    }
    Row {
        id: controls
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10

        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: Texts.text.axisLabel
            textFormat: Text.PlainText
            color: "#FF8A8A8A"
            font.pixelSize: 13
        }
        FilteredTextField {
            id: field
            objectName: "axisField_" + row.axisKey
            anchors.verticalCenter: parent.verticalCenter
            width: 80
            filter: row.signedAxis ? "signedInteger" : "digits"
            inputMethodHints: (row.signedAxis ? Qt.ImhFormattedNumbersOnly : Qt.ImhDigitsOnly) | Qt.ImhNoPredictiveText
            horizontalAlignment: TextInput.AlignHCenter
            onTextChanged: {
                if (text !== row.axisText)
                    row.typed(text);
            }
            onAccepted: row.submitted(text)
        }
        DetectButton {
            objectName: "axisDetect_" + row.axisKey
            anchors.verticalCenter: parent.verticalCenter
            detecting: row.detecting
            onTapped: row.detect()
        }
        Switch {
            id: invertSwitch
            objectName: "invert_" + row.invertKey
            anchors.verticalCenter: parent.verticalCenter
            checked: row.inverted
            onToggled: {
                row.invertToggled();
                // The click set `checked` itself: follow the mapping again.
                checked = Qt.binding(() => row.inverted);
            }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: Texts.text.invert
            textFormat: Text.PlainText
            color: row.inverted ? "#FF00AAFF" : "#FFCCCCCC"
            font.pixelSize: 13

            TapHandler {
                onTapped: row.invertToggled()
            }
        }
    }
}
