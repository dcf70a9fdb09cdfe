import QtQuick
import QtQuick.Controls
import Lumvane.App

// The page stack. Every route is an opaque full page without transition; the flight screen's
// page is dropped while another page covers it and built anew when uncovered.
StackView {
    id: stack
    objectName: "pages"

    pushEnter: Transition {}
    pushExit: Transition {}
    popEnter: Transition {}
    popExit: Transition {}
    replaceEnter: Transition {}
    replaceExit: Transition {}

    function pushRoute(routeName, screen, args) {
        stack.push(routePage, {
            "routeName": routeName,
            "screen": screen,
            "arguments": args
        });
    }

    Component {
        id: routePage
        RoutePage {}
    }

    Component.onCompleted: pushRoute("/", Navigator.screenFor("/"), {})

    Connections {
        target: Navigator
        function onPushRequested(routeName, screen, args) {
            stack.pushRoute(routeName, screen, args);
        }
        function onPopRequested() {
            if (stack.depth > 1)
                stack.pop();
        }
    }
}
