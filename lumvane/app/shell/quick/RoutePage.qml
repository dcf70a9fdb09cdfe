import QtQuick
import QtQuick.Controls
import Lumvane.App

// One page of the stack: its own focus scope, so arrow-key traversal stays inside it.
FocusScope {
    id: page
    property string routeName
    property string screen
    property var arguments: ({})
    readonly property bool covered: StackView.status === StackView.Inactive
    readonly property Item content: loader.item as Item
    readonly property bool mirrored: LayoutMirroring.enabled

    Loader {
        id: loader
        anchors.fill: parent
        focus: true
        active: !(page.covered && Navigator.dropsWhileCovered(page.screen))
        source: Navigator.pageFor(page.screen)
        onLoaded: {
            if (item.hasOwnProperty("screenName"))
                item.screenName = page.screen;
            if (item.hasOwnProperty("canGoBack"))
                item.canGoBack = page.StackView.index > 0;
            if (item.hasOwnProperty("routeArguments"))
                item.routeArguments = page.arguments;
        }
    }

    StackView.onActivated: page.forceActiveFocus()
}
