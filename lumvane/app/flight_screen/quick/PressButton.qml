import QtQuick

// Shows its content at 0.88 while pressed; the action runs on release, never on a cancelled tap.
Item {
    id: button
    default property alias content: body.data
    signal activated
    implicitWidth: body.childrenRect.width
    implicitHeight: body.childrenRect.height

    Item {
        id: body
        anchors.fill: parent
        scale: tap.pressed ? 0.88 : 1.0
        Behavior on scale {
            NumberAnimation {
                duration: 90
                easing.type: Easing.InOutQuad
            }
        }
    }
    TapHandler {
        id: tap
        gesturePolicy: TapHandler.WithinBounds
        onTapped: button.activated()
    }
}
