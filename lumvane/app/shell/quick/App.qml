import QtQuick
import Lumvane.App

// The application root: the notice layer around the pass-through gesture guard around the touch
// keyboard around the page stack. Arabic mirrors every page, popups included.
Rectangle {
    id: root
    objectName: "applicationRoot"
    color: "#FF0E0E0E"
    LayoutMirroring.enabled: AppState.rightToLeft
    LayoutMirroring.childrenInherit: true

    // Popups live in the window's overlay, outside this item: mirror from the window's content.
    Binding {
        target: root.Window.window ? root.Window.window.contentItem : null
        property: "LayoutMirroring.enabled"
        value: AppState.rightToLeft
    }
    Binding {
        target: root.Window.window ? root.Window.window.contentItem : null
        property: "LayoutMirroring.childrenInherit"
        value: true
    }

    // The screens end above the performance overlay while it shows, so it covers none of them.
    UserErrorListener {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: performanceOverlay.visible ? performanceOverlay.top : parent.bottom
        keyboardHeight: keyboardHost.coveredHeight
        TouchGestureGuard {
            anchors.fill: parent
            OnscreenKeyboardHost {
                id: keyboardHost
                anchors.fill: parent
                InitializedApp {
                    anchors.fill: parent
                }
            }
        }
    }

    PerformanceOverlay {
        id: performanceOverlay
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: AppState.showPerformanceOverlay
    }
}
