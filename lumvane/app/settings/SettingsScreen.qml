import QtQuick
import QtQuick.Controls
import Lumvane.App
import Lumvane.Settings
import "common"

// The settings hub: the language, the entries to the other settings screens and, in developer
// mode, the developer entries.
FocusScope {
    id: screen
    objectName: "settingsScreen"
    property string screenName
    property var routeArguments
    property bool canGoBack: false
    focus: true

    SettingsHubModel {
        id: hub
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
        title: Texts.text.settings
        onBack: Navigator.pop()

        Text {
            id: version
            objectName: "versionLabel"
            anchors.verticalCenter: parent.verticalCenter
            padding: 10
            text: "v0.0.2"
            color: "#FF8A8A8A"
            font.pixelSize: 12
            font.family: "monospace"

            TapHandler {
                objectName: "versionPress"
                dragThreshold: 12
                gesturePolicy: TapHandler.DragThreshold
                onPressedChanged: {
                    if (pressed)
                        hub.startDeveloperModePress(hub.developerMode);
                    else
                        hub.cancelDeveloperModePress();
                }
                onCanceled: hub.cancelDeveloperModePress()
            }
        }
    }

    Flickable {
        anchors.top: topBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: entries.height + 32
        clip: true

        Column {
            id: entries
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 8

            SettingsEntry {
                id: localeRow
                objectName: "languageEntry"
                width: entries.width
                icon: "◍"
                title: Texts.text.language
                subtitle: Texts.text.selectLanguage
                // Under the language name, at the row's end in either direction.
                onTapped: languageMenu.popup(localeRow, localeRow.LayoutMirroring.enabled
                                             ? 0 : localeRow.width - languageMenu.width,
                                             localeRow.height)

                Text {
                    objectName: "languageName"
                    anchors.verticalCenter: parent.verticalCenter
                    text: hub.localeName(hub.languageCode) + " ▾"
                    textFormat: Text.PlainText
                    color: "#FF00AAFF"
                    font.pixelSize: 14
                }

                Menu {
                    id: languageMenu
                    objectName: "languageMenu"
                    background: Rectangle {
                        implicitWidth: 200
                        color: "#FF1A1A1A"
                        border.width: 1
                        border.color: "#FF444444"
                    }
                    Repeater {
                        model: hub.languageChoices
                        MenuItem {
                            id: languageItem
                            required property string modelData
                            objectName: "language_" + modelData
                            height: 48
                            contentItem: Text {
                                text: hub.localeName(languageItem.modelData)
                                textFormat: Text.PlainText
                                color: languageItem.modelData === hub.languageCode ? "#FF00AAFF" : "white"
                                font.pixelSize: 15
                                verticalAlignment: Text.AlignVCenter
                                // Every name on the side the page reads from.
                                LayoutMirroring.enabled: false
                                horizontalAlignment: localeRow.LayoutMirroring.enabled
                                                     ? Text.AlignRight : Text.AlignLeft
                            }
                            background: Rectangle {
                                color: languageItem.highlighted ? "#FF2A2A2A" : "#FF1A1A1A"
                            }
                            onTriggered: hub.chooseLanguage(modelData)
                        }
                    }
                }
            }
            SettingsEntry {
                objectName: "controlsEntry"
                width: entries.width
                icon: "⌨"
                title: Texts.text.controlsMappingTitle
                subtitle: Texts.text.controlsMappingSubtitle
                onTapped: Navigator.push("/controls")
            }
            SettingsEntry {
                objectName: "flightRulesEntry"
                width: entries.width
                icon: "➤"
                title: "Flight rules"
                subtitle: "Configure Flight rules"
                onTapped: Navigator.push("/flight-rules")
            }
            SettingsEntry {
                objectName: "registrationEntry"
                visible: hub.developerMode
                width: entries.width
                icon: "✎"
                title: Texts.text.registration
                subtitle: Texts.text.registrationSubtitle
                onTapped: Navigator.push("/registration")
            }
            SettingsEntry {
                objectName: "configEntry"
                visible: hub.developerMode
                width: entries.width
                icon: "☰"
                title: Texts.text.appConfigTitle
                subtitle: Texts.text.appConfigSubtitle
                onTapped: Navigator.push("/config")
            }
            SettingsEntry {
                objectName: "overlayEntry"
                visible: hub.developerMode
                width: entries.width
                tappable: false
                icon: "◔"
                title: Texts.text.performanceOverlay
                subtitle: Texts.text.performanceOverlaySubtitle

                Switch {
                    id: overlaySwitch
                    objectName: "overlaySwitch"
                    anchors.verticalCenter: parent.verticalCenter
                    checked: hub.showPerformanceOverlay
                    onToggled: {
                        hub.togglePerformanceOverlay();
                        // The click set `checked` itself: follow the stored flag again.
                        checked = Qt.binding(() => hub.showPerformanceOverlay);
                    }
                }
            }
            SettingsEntry {
                objectName: "transportLogEntry"
                visible: hub.developerMode
                width: entries.width
                icon: "≡"
                title: Texts.text.transportLog
                subtitle: Texts.text.transportLogSubtitle
                onTapped: Navigator.push("/ulg")
            }
            SettingsEntry {
                objectName: "logsEntry"
                visible: hub.developerMode
                width: entries.width
                icon: "▤"
                title: Texts.text.logsTitle
                subtitle: Texts.text.logsSubtitle
                onTapped: Navigator.push("/logs")
            }
            SettingsEntry {
                objectName: "exitDeveloperModeEntry"
                visible: hub.developerMode
                width: entries.width
                icon: "✕"
                title: Texts.text.exitDeveloperMode
                subtitle: Texts.text.exitDeveloperModeSubtitle
                onTapped: hub.disableDeveloperMode()
            }
        }
    }
}
