import QtQuick
import QtQuick.Controls
import Lumvane.App
import Lumvane.Settings
import "common"

// The App Config editor: the network and service settings, stored on "Save".
FocusScope {
    id: screen
    objectName: "configEditorScreen"
    property string screenName
    property var routeArguments
    property bool canGoBack: false
    focus: true

    ConfigEditorModel {
        id: editor
        textLanguage: AppState.languageCode
        onRefilled: screen.fill(editor.fieldTexts())
        onCloseRequested: closer.close()
    }

    // Shows `texts`, the model's fieldTexts(), in the fields.
    function fill(texts) {
        manetField.text = texts.manetAddress;
        listenPortField.text = texts.telemetryListenPort;
        timeoutField.text = texts.registratorTimeout;
        urlField.text = texts.firmwareUpdaterUrl;
        udpPortField.text = texts.registratorUdpPort;
        videoGateField.text = texts.videoGatePort;
    }
    function save() {
        editor.save(manetField.text, listenPortField.text, timeoutField.text, urlField.text,
                    udpPortField.text, videoGateField.text);
    }

    Component.onCompleted: fill(editor.fieldTexts())

    PageCloser {
        id: closer
        content: screen
    }

    Rectangle {
        anchors.fill: parent
        color: "#FF0E0E0E"
    }

    TopBar {
        id: topBar
        anchors.left: parent.left
        anchors.right: parent.right
        title: Texts.text.appConfigTitle
        onBack: Navigator.pop()

        Row {
            anchors.verticalCenter: parent.verticalCenter
            TextAction {
                objectName: "resetDefaults"
                text: Texts.text.resetDefaults
                onTapped: editor.resetToDefaults()
            }
            TextAction {
                objectName: "saveConfig"
                accent: true
                text: Texts.text.save
                onTapped: screen.save()
            }
        }
    }

    Rectangle {
        id: banner
        objectName: "interfaceLostBanner"
        anchors.top: topBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        visible: editor.lostInterface.length > 0
        height: visible ? bannerText.implicitHeight + 24 : 0
        color: "#FFFF6B00"

        Text {
            id: warningIcon
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: "⚠"
            color: "white"
            font.pixelSize: 18
        }
        Text {
            id: bannerText
            anchors.left: warningIcon.right
            anchors.leftMargin: 10
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: Texts.compose(Texts.text.interfaceNoLongerAvailable, {
                "interfaceName": editor.lostInterface
            })
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
    }

    Flickable {
        anchors.top: banner.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: form.height + 48
        clip: true

        Column {
            id: form
            anchors.left: parent.left
            anchors.leftMargin: 24
            y: 24
            width: Math.min(parent.width - 48, 720)
            spacing: 10

            FieldLabel {
                width: form.width
                text: Texts.text.networkInterfaceLabel
            }
            Text {
                objectName: "interfacesStatus"
                visible: editor.interfacesState !== "list"
                width: form.width
                text: editor.interfacesState === "loading" ? Texts.text.loadingInterfaces
                    : editor.interfacesState === "error"
                      ? Texts.compose(Texts.text.loadInterfacesFailed, { "error": editor.interfacesError })
                      : Texts.text.noNetworkInterfaces
                textFormat: Text.PlainText
                color: editor.interfacesState === "error" ? "#FFE84040" : "#FF8A8A8A"
                font.pixelSize: 14
                wrapMode: Text.Wrap
            }
            ComboBox {
                id: interfaceMenu
                objectName: "interfaceMenu"
                visible: editor.interfacesState === "list"
                width: form.width
                height: 40
                model: editor.interfaces
                currentIndex: editor.selectedIndex
                displayText: currentIndex < 0 ? Texts.text.selectInterfaceHint : currentText
                onActivated: index => {
                    editor.chooseInterface(textAt(index));
                    currentIndex = Qt.binding(() => editor.selectedIndex);
                }
                background: Rectangle {
                    color: "#FF222222"
                    radius: 4
                    border.width: 1
                    border.color: interfaceMenu.activeFocus ? "#FF00AAFF" : "#FF444444"
                }
                contentItem: Text {
                    leftPadding: 10
                    rightPadding: interfaceMenu.indicator.width
                    text: interfaceMenu.displayText
                    textFormat: Text.PlainText
                    color: interfaceMenu.currentIndex < 0 ? "#FF8A8A8A" : "white"
                    font.pixelSize: 15
                    font.family: interfaceMenu.currentIndex < 0 ? "" : "monospace"
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }
                delegate: ItemDelegate {
                    id: interfaceItem
                    required property string modelData
                    required property int index
                    width: interfaceMenu.width
                    height: 40
                    highlighted: interfaceMenu.highlightedIndex === index
                    contentItem: Text {
                        text: interfaceItem.modelData
                        textFormat: Text.PlainText
                        color: interfaceItem.index === interfaceMenu.currentIndex ? "#FF00AAFF" : "white"
                        font.pixelSize: 15
                        font.family: "monospace"
                        verticalAlignment: Text.AlignVCenter
                        horizontalAlignment: Text.AlignLeft
                        LayoutMirroring.enabled: false
                    }
                    background: Rectangle {
                        color: interfaceItem.highlighted ? "#FF2A2A2A" : "#FF1A1A1A"
                    }
                }
                popup.background: Rectangle {
                    color: "#FF1A1A1A"
                    border.width: 1
                    border.color: "#FF444444"
                }
            }
            FieldLabel {
                width: form.width
                text: Texts.text.manetAddressLabel
            }
            FilteredTextField {
                id: manetField
                objectName: "manetField"
                width: form.width
                filter: "hexWithPrefix"
                numeric: false
            }

            SectionHeader {
                width: form.width
                topPadding: 12
                text: Texts.text.loggingHeading
            }
            Row {
                objectName: "debugLogs"
                width: form.width
                spacing: 10
                height: 36

                TapHandler {
                    onTapped: editor.debugLogs = !editor.debugLogs
                }
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 20
                    height: 20
                    radius: 3
                    color: editor.debugLogs ? "#FF00AAFF" : "transparent"
                    border.width: 2
                    border.color: editor.debugLogs ? "#FF00AAFF" : "#FF8A8A8A"
                    Text {
                        anchors.centerIn: parent
                        visible: editor.debugLogs
                        text: "✓"
                        color: "white"
                        font.pixelSize: 14
                        font.bold: true
                    }
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: Texts.text.enableDebugLogs
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: 14
                }
            }

            SectionHeader {
                width: form.width
                topPadding: 12
                text: Texts.text.telemetryHeading
            }
            FieldLabel {
                width: form.width
                text: Texts.text.telemetryListenPortLabel
            }
            FilteredTextField {
                id: listenPortField
                objectName: "telemetryListenPortField"
                width: form.width
                filter: "digits"
            }

            SectionHeader {
                width: form.width
                topPadding: 12
                text: Texts.text.registratorHeading
            }
            FieldLabel {
                width: form.width
                text: Texts.text.registratorTimeoutLabel
            }
            FilteredTextField {
                id: timeoutField
                objectName: "registratorTimeoutField"
                width: form.width
                filter: "digits"
            }
            FieldLabel {
                width: form.width
                text: Texts.text.firmwareUpdaterUrlLabel
            }
            FilteredTextField {
                id: urlField
                objectName: "firmwareUpdaterUrlField"
                width: form.width
                numeric: false
            }
            FieldLabel {
                width: form.width
                text: Texts.text.registratorUdpPortLabel
            }
            FilteredTextField {
                id: udpPortField
                objectName: "registratorUdpPortField"
                width: form.width
                filter: "digits"
            }

            SectionHeader {
                width: form.width
                topPadding: 12
                text: Texts.text.videoGateHeading
            }
            FieldLabel {
                width: form.width
                text: Texts.text.videoGatePortLabel
            }
            FilteredTextField {
                id: videoGateField
                objectName: "videoGatePortField"
                width: form.width
                filter: "digits"
            }
        }
    }
}
