import QtQuick
import QtQuick.Controls
import Lumvane.App
import Lumvane.Settings
import "common"

// The registration screen: the registrator's offer and the registered drones.
FocusScope {
    id: screen
    objectName: "registrationScreen"
    property string screenName
    property var routeArguments
    property bool canGoBack: false
    focus: true

    RegistrationModel {
        id: registration
        textLanguage: AppState.languageCode
    }

    Rectangle {
        anchors.fill: parent
        color: "#FF0E0E0E"
    }

    TopBar {
        id: topBar
        anchors.left: parent.left
        anchors.right: parent.right
        title: Texts.text.registration
        onBack: Navigator.pop()
    }

    Column {
        id: content
        anchors.top: topBar.bottom
        anchors.topMargin: 24
        anchors.left: parent.left
        anchors.leftMargin: 24
        width: Math.min(parent.width - 48, 720)
        spacing: 16

        Rectangle {
            objectName: "registrationButton"
            width: content.width
            height: 48
            radius: 6
            color: "transparent"
            border.width: 1
            border.color: "#FF00AAFF"

            TapHandler {
                onTapped: registration.toggleRegistration()
            }
            Row {
                anchors.centerIn: parent
                spacing: 10
                Spinner {
                    visible: registration.active
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    visible: !registration.active
                    anchors.verticalCenter: parent.verticalCenter
                    text: "✚"
                    color: "#FF00AAFF"
                    font.pixelSize: 16
                }
                Text {
                    objectName: "registrationButtonText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: registration.active ? Texts.text.registrationActiveLabel
                                              : Texts.text.startRegistration
                    textFormat: Text.PlainText
                    color: "#FF00AAFF"
                    font.pixelSize: 15
                }
            }
        }

        SectionHeader {
            width: content.width
            topPadding: 8
            text: Texts.text.registeredDrones
        }
        Text {
            objectName: "noDrones"
            visible: registration.drones.length === 0
            width: content.width
            text: Texts.text.noDronesRegisteredYet
            textFormat: Text.PlainText
            color: "#FF8A8A8A"
            font.pixelSize: 14
        }
        ListView {
            id: droneList
            objectName: "droneList"
            visible: registration.drones.length > 0
            width: content.width
            height: Math.min(contentHeight, 260)
            clip: true
            spacing: 10
            model: registration.drones
            delegate: Rectangle {
                id: droneRow
                required property string modelData
                required property int index
                objectName: "droneRow_" + modelData
                width: droneList.width
                height: 52
                radius: 6
                color: "#FF1A1A1A"

                Rectangle {
                    id: dot
                    anchors.left: parent.left
                    anchors.leftMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    width: 10
                    height: 10
                    radius: 5
                    color: "#FF00AA00"
                }
                Text {
                    anchors.left: dot.right
                    anchors.leftMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    text: droneRow.modelData
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: 16
                    font.family: "monospace"
                }
                TextAction {
                    objectName: "unregister_" + droneRow.modelData
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: "🗑 " + Texts.text.unregisterLabel
                    color: "#FFE84040"
                    onTapped: registration.unregisterDrone(droneRow.index)
                }
            }
        }
    }
}
