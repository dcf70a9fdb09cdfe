import QtQuick

// The touch keyboard under the pages, shown while the operator enables it and a text field has
// the focus; dark, 3.5 times as wide as high.
Item {
    id: host
    default property alias content: body.data

    Item {
        id: body
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: keyboard.item && keyboard.item.active ? keyboard.top : parent.bottom
    }

    Loader {
        id: keyboard
        // Not before a text field first has the focus, so that a start does not load it.
        active: AppState.onscreenKeyboardEnabled && AppState.virtualKeyboardAvailable
                && AppState.textInputFocused
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        width: Math.min(host.width, host.height * 3.5 * 0.45)
        height: width / 3.5
        source: "OnscreenKeyboard.qml"
    }
}
