import QtQuick
import QtQuick.Controls

// A label with a switch that shows `value`; a change reports the switch's new value.
Item {
    id: row
    property alias label: name.text
    property alias switchName: toggle.objectName
    property bool value: false
    signal toggled(bool on)
    height: 44

    RowLabel {
        id: name
        anchors.left: parent.left
        anchors.right: toggle.left
        anchors.rightMargin: 12
    }
    Switch {
        id: toggle
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        checked: row.value
        onToggled: {
            row.toggled(checked);
            checked = Qt.binding(() => row.value);
        }
    }
}
