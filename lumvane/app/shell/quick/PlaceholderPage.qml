import QtQuick
import QtQuick.Controls
import Lumvane.App

// The page of a screen that is not built yet: its name and a way back.
Rectangle {
    id: placeholder
    objectName: "placeholder"
    property string screenName
    property var routeArguments
    property bool canGoBack: false
    color: "#FF0E0E0E"

    Column {
        anchors.centerIn: parent
        spacing: 16

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: placeholder.screenName
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 28
            font.weight: Font.DemiBold
        }
        Button {
            objectName: "backButton"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: placeholder.canGoBack
            text: LayoutMirroring.enabled ? "→" : "←"
            onClicked: Navigator.pop()
        }
    }
}
