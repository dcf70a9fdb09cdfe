import QtQuick
import QtQuick.Controls
import Lumvane.App
import Lumvane.Settings
import "common"

// The transport-log screen: the flight-log buffer's usage and size, its export and clearing.
FocusScope {
    id: screen
    objectName: "ulgScreen"
    property string screenName
    property var routeArguments
    property bool canGoBack: false
    focus: true

    UlgScreenModel {
        id: ulg
        objectName: "ulgModel"
        textLanguage: AppState.languageCode
        usageShown: usageTile.visible
    }

    Rectangle {
        anchors.fill: parent
        color: "#FF0E0E0E"
    }

    TopBar {
        id: topBar
        anchors.left: parent.left
        anchors.right: parent.right
        title: Texts.text.transportLog
        onBack: Navigator.pop()
    }

    Flickable {
        anchors.top: topBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: content.height + 48
        clip: true

        Column {
            id: content
            anchors.left: parent.left
            anchors.leftMargin: 24
            y: 24
            width: Math.min(parent.width - 48, 720)
            spacing: 12

            SectionHeader {
                width: content.width
                text: Texts.text.bufferHeading
            }
            Rectangle {
                id: usageTile
                objectName: "bufferUsageTile"
                width: content.width
                height: usageColumn.height + 32
                radius: 6
                color: "#FF1A1A1A"

                Column {
                    id: usageColumn
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 8

                    Item {
                        width: usageColumn.width
                        height: usageLabel.implicitHeight
                        Text {
                            id: usageLabel
                            anchors.left: parent.left
                            text: Texts.text.bufferUsage
                            textFormat: Text.PlainText
                            color: "white"
                            font.pixelSize: 15
                        }
                        Text {
                            objectName: "bufferUsageText"
                            anchors.right: parent.right
                            text: ulg.usageText
                            textFormat: Text.PlainText
                            color: "white"
                            font.pixelSize: 15
                            font.family: "monospace"
                        }
                    }
                    Rectangle {
                        width: usageColumn.width
                        height: 6
                        radius: 3
                        color: "#FF333333"
                        Rectangle {
                            objectName: "bufferUsageBar"
                            anchors.left: parent.left
                            width: parent.width * ulg.usageFraction
                            height: parent.height
                            radius: 3
                            color: ulg.nearlyFull ? "#FFFF6B00" : "#FF00AAFF"
                        }
                    }
                    HintText {
                        width: usageColumn.width
                        text: Texts.compose(Texts.text.messagesRecorded, { "count": ulg.entryCount })
                    }
                }
            }

            FieldLabel {
                width: content.width
                text: Texts.text.bufferSizeMib
            }
            Row {
                width: content.width
                spacing: 12
                // Enter does not apply: only the button does.
                FilteredTextField {
                    id: sizeField
                    objectName: "bufferSizeField"
                    width: content.width - suffix.width - applyButton.width - 24
                    filter: "digits"
                    Component.onCompleted: text = ulg.initialSize
                }
                Text {
                    id: suffix
                    anchors.verticalCenter: sizeField.verticalCenter
                    text: "MiB"
                    color: "#FF8A8A8A"
                    font.pixelSize: 15
                }
                TextAction {
                    id: applyButton
                    objectName: "applyBufferSize"
                    anchors.verticalCenter: sizeField.verticalCenter
                    width: 110
                    horizontalAlignment: Text.AlignHCenter
                    text: ulg.saved ? Texts.text.saved : Texts.text.apply
                    color: ulg.saved ? "#FF00AA00" : "#FF00AAFF"
                    onTapped: ulg.saveBufferSize(sizeField.text)

                    Behavior on color {
                        ColorAnimation {
                            duration: 200
                        }
                    }
                }
            }
            HintText {
                width: content.width
                text: Texts.compose(Texts.text.bufferCurrentSetting, { "sizeMb": ulg.storedSize })
            }

            SectionHeader {
                width: content.width
                topPadding: 12
                text: Texts.text.exportHeading
            }
            Rectangle {
                objectName: "exportButton"
                width: content.width
                height: 44
                radius: 6
                color: "transparent"
                border.width: 1
                border.color: ulg.exporting ? "#FF444444" : "#FF00AAFF"

                TapHandler {
                    enabled: !ulg.exporting
                    onTapped: ulg.exportLog()
                }
                Row {
                    anchors.centerIn: parent
                    spacing: 10
                    Spinner {
                        visible: ulg.exporting
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        visible: !ulg.exporting
                        anchors.verticalCenter: parent.verticalCenter
                        text: "↓"
                        color: "#FF00AAFF"
                        font.pixelSize: 18
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: ulg.exporting ? Texts.text.exporting : Texts.text.downloadLog
                        textFormat: Text.PlainText
                        color: ulg.exporting ? "#FF8A8A8A" : "#FF00AAFF"
                        font.pixelSize: 15
                    }
                }
            }
            HintText {
                width: content.width
                text: Texts.text.exportHint
            }

            SectionHeader {
                width: content.width
                topPadding: 12
                text: Texts.text.clear
            }
            Rectangle {
                objectName: "clearButton"
                width: content.width
                height: 44
                radius: 6
                color: "transparent"
                border.width: 1
                border.color: "#FFE84040"

                TapHandler {
                    onTapped: clearDialog.open()
                }
                Row {
                    anchors.centerIn: parent
                    spacing: 10
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "🗑"
                        color: "#FFE84040"
                        font.pixelSize: 16
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: Texts.text.clearBuffer
                        textFormat: Text.PlainText
                        color: "#FFE84040"
                        font.pixelSize: 15
                    }
                }
            }
            HintText {
                width: content.width
                text: Texts.text.clearHint
            }
        }
    }

    // Only "Clear" empties the buffer; Escape, "Cancel" and a tap outside do nothing.
    Dialog {
        id: clearDialog
        objectName: "clearDialog"
        x: (parent.width - width) / 2
        y: (parent.height - height) / 2
        width: Math.min(parent.width - 48, 440)
        modal: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        background: Rectangle {
            color: "#FF1A1A1A"
            radius: 8
        }
        header: Text {
            padding: 20
            text: Texts.text.clearLogBufferTitle
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 18
            font.weight: Font.DemiBold
        }
        contentItem: Text {
            text: Texts.text.clearLogBufferMessage
            textFormat: Text.PlainText
            color: "#FFCCCCCC"
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 12
            spacing: 8
            TextAction {
                objectName: "confirmClear"
                text: Texts.text.clear
                color: "#FFE84040"
                onTapped: {
                    clearDialog.close();
                    ulg.clearBuffer();
                }
            }
            TextAction {
                objectName: "cancelClear"
                text: Texts.text.cancel
                onTapped: clearDialog.close()
            }
        }
    }
}
