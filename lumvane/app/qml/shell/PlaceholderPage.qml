import QtQuick
import QtQuick.Controls

// The page of a screen that is not built yet: its name, a way back and, from the flight screen,
// a way to the settings.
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
            objectName: "settingsButton"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: placeholder.screenName === "DroneScreen"
            text: Texts.text.settings
            onClicked: Navigator.push("/settings")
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
