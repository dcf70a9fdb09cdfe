import QtQuick

// A pass-through: it shows its child unchanged and handles no pointer input.
Item {
    default property alias content: body.data

    Item {
        id: body
        anchors.fill: parent
    }
}
