import QtQuick
import Lumvane.App

// The touch keyboard under the pages, shown while the operator enables it and a text field has
// the focus; dark, 3.5 times as wide as high.
Item {
    id: host
    default property alias content: body.data
    // How much of the window's bottom the open keyboard takes, for what must stay above it. The
    // keyboard's type stays unnamed here, so that its module loads only with the keyboard.
    readonly property real coveredHeight: keyboard.item && keyboard.item.active ? keyboard.height : 0 // qmllint disable type
    property bool firstFrameShown: false

    Item {
        id: body
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.bottomMargin: host.coveredHeight
    }

    // Loaded once the first frame is out, so it costs the start nothing and is there for the
    // first tap into a text field: loaded at that tap, it would miss it.
    Connections {
        target: host.Window.window
        enabled: !host.firstFrameShown
        function onAfterAnimating() {
            // Qt 6.4's type checks take Qt.callLater for a value, not a method.
            Qt.callLater(() => host.firstFrameShown = true); // qmllint disable type
        }
    }

    Loader {
        id: keyboard
        active: AppState.onscreenKeyboardEnabled && AppState.virtualKeyboardAvailable
                && host.firstFrameShown
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        width: Math.min(host.width, host.height * 3.5 * 0.45)
        height: width / 3.5
        source: "OnscreenKeyboard.qml"
    }
}
