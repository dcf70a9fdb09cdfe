import QtQuick
import QtQuick.Controls
import Lumvane.App

// The screen shown when the services did not start: English only, no routes, no retry.
Rectangle {
    id: root
    objectName: "startupErrorRoot"
    color: "#FF0E0E0E"
    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true

    Column {
        id: column
        anchors.centerIn: parent
        width: Math.min(720, root.width - 48)
        spacing: 12

        Text {
            width: parent.width
            text: "Application failed to start"
            textFormat: Text.PlainText
            color: "white"
            font.pointSize: 20
            font.weight: 600
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "errorMessage"
            width: parent.width
            text: StartupError.message
            textFormat: Text.PlainText
            color: "#FF9E9E9E"
            font.pointSize: 13
            wrapMode: Text.Wrap
        }
        Rectangle {
            objectName: "detailsBox"
            width: parent.width
            height: Math.min(320, details.implicitHeight + 2)
            color: "#FF1A1A1A"
            border.color: "#FFE84040"
            border.width: 1
            radius: 6
            clip: true

            Flickable {
                id: flick
                anchors.fill: parent
                anchors.margins: 1
                contentWidth: width
                contentHeight: details.implicitHeight
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                TextEdit {
                    id: details
                    objectName: "errorDetails"
                    width: flick.width
                    padding: 10
                    text: StartupError.details
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    persistentSelection: true
                    wrapMode: TextEdit.Wrap
                    color: "white"
                    selectionColor: "#FF3A6EA5"
                    font.family: "monospace"
                    font.pointSize: 12

                    TapHandler {
                        acceptedButtons: Qt.RightButton
                        onTapped: eventPoint => menu.popup()
                    }
                    Menu {
                        id: menu
                        MenuItem {
                            text: "Copy"
                            enabled: details.selectedText.length > 0
                            onTriggered: details.copy()
                        }
                        MenuItem {
                            text: "Select all"
                            onTriggered: details.selectAll()
                        }
                    }
                }
            }
        }
    }
}
