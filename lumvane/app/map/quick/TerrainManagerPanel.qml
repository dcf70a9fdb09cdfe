import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumvane.App
import Lumvane.Map

// The terrain sectors panel: header, the selection row while an area is being selected, and the
// sectors with their downloads. Rows follow the text direction.
Rectangle {
    id: panel
    objectName: "terrainManagerPanel"
    width: 260
    height: column.implicitHeight + 16
    radius: 10
    color: "#E6202020"
    LayoutMirroring.enabled: AppState.rightToLeft
    LayoutMirroring.childrenInherit: true

    TerrainPanelModel {
        id: panelModel
        textLanguage: AppState.languageCode
    }

    // Presses, touches and wheel turns over the panel never reach the map beneath.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }

    component IconBtn: ToolButton {
        id: button
        property string glyph
        property color tint: "#FFBDBDBD"
        property string tip
        implicitWidth: 28
        implicitHeight: 28
        contentItem: Text {
            text: button.glyph
            color: button.enabled ? button.tint : "#FF616161"
            font.pixelSize: 16
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        ToolTip.visible: hovered && tip.length > 0
        ToolTip.delay: 500
        ToolTip.text: tip
        Accessible.name: tip
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 8
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            Image {
                source: "qrc:/lumvane/assets/icons/terrain.svg"
                sourceSize.width: 18
                sourceSize.height: 18
            }
            Text {
                Layout.fillWidth: true
                text: Texts.text.terrainSectors
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: 14
                font.bold: true
                elide: Text.ElideRight
            }
            IconBtn {
                objectName: "selectArea"
                glyph: "+"
                tint: "white"
                tip: Texts.text.selectArea
                onClicked: panelModel.startSelection()
            }
            IconBtn {
                objectName: "closePanel"
                glyph: "\u00D7"
                tint: "white"
                tip: Texts.text.close
                onClicked: panelModel.close()
            }
        }

        Rectangle {
            Layout.fillWidth: true
            height: 1
            color: "#33FFFFFF"
        }

        RowLayout {
            objectName: "selectionRow"
            visible: panelModel.selectionState !== "none"
            Layout.fillWidth: true
            spacing: 6
            Text {
                text: panelModel.selectionState === "complete" ? "\u2193" : "\u261D"
                color: "#FFFF8800"
                font.pixelSize: 16
            }
            Text {
                objectName: "selectionText"
                Layout.fillWidth: true
                text: panelModel.selectionState === "first" ? Texts.text.tapFirstCorner
                    : panelModel.selectionState === "second" ? Texts.text.tapSecondCorner
                    : panelModel.summary
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: 12
                wrapMode: Text.Wrap
            }
            Button {
                objectName: "downloadButton"
                visible: panelModel.selectionState === "complete"
                enabled: panelModel.downloadable
                text: Texts.text.download
                font.pixelSize: 12
                implicitHeight: 28
                onClicked: panelModel.download()
            }
            IconBtn {
                objectName: "cancelSelection"
                glyph: "\u00D7"
                tip: Texts.text.cancel
                onClicked: panelModel.clearSelection()
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(area.implicitHeight, 300)
            implicitHeight: Math.min(area.implicitHeight, 300)
            clip: true

            Flickable {
                id: area
                anchors.fill: parent
                contentHeight: areaContent.implicitHeight
                implicitHeight: areaContent.implicitHeight
                boundsBehavior: Flickable.StopAtBounds

                Column {
                    id: areaContent
                    width: area.width
                    spacing: 4

                    BusyIndicator {
                        objectName: "sectorsLoading"
                        visible: panelModel.sectorsState === "loading"
                        running: visible
                        width: 24
                        height: 24
                        anchors.horizontalCenter: parent.horizontalCenter
                    }
                    Text {
                        objectName: "sectorsError"
                        visible: panelModel.sectorsState === "error"
                        width: parent.width
                        text: panelModel.errorText
                        textFormat: Text.PlainText
                        color: "#FFE84040"
                        font.pixelSize: 12
                        wrapMode: Text.Wrap
                    }
                    Text {
                        objectName: "emptyState"
                        visible: panelModel.emptyState
                        width: parent.width
                        topPadding: 8
                        bottomPadding: 8
                        text: Texts.text.noSectorsDownloaded
                        textFormat: Text.PlainText
                        color: "#FF9E9E9E"
                        font.pixelSize: 12
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                    }
                    Repeater {
                        model: panelModel.rows
                        delegate: sectorRow
                    }
                }
            }
        }
    }

    Component {
        id: sectorRow
        Rectangle {
            id: row
            objectName: "sectorRow"
            required property var modelData
            width: areaContent.width
            height: rowLayout.implicitHeight + 8
            radius: 6
            color: modelData.selected ? "#40FFD700" : "transparent"
            border.color: modelData.selected ? "#FFFFD700" : "transparent"

            MouseArea {
                anchors.fill: parent
                onClicked: panelModel.tapRow(row.modelData.id)
            }

            RowLayout {
                id: rowLayout
                anchors.fill: parent
                anchors.margins: 4
                spacing: 6
                Rectangle {
                    width: 8
                    height: 8
                    radius: 4
                    color: row.modelData.downloading ? "#FF00AAFF" : "#FF00AA44"
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        Layout.fillWidth: true
                        text: row.modelData.boundsLabel
                        textFormat: Text.PlainText
                        color: "white"
                        font.pixelSize: 12
                        elide: Text.ElideRight
                    }
                    ProgressBar {
                        visible: row.modelData.downloading
                        Layout.fillWidth: true
                        value: row.modelData.progress
                    }
                    Text {
                        Layout.fillWidth: true
                        text: row.modelData.text
                        textFormat: Text.PlainText
                        color: "#FFBDBDBD"
                        font.pixelSize: 11
                        wrapMode: Text.Wrap
                    }
                }
                IconBtn {
                    glyph: "\u25CE"
                    tip: Texts.text.flyToSector
                    onClicked: panelModel.flyTo(row.modelData.id)
                }
                IconBtn {
                    objectName: "removeOrCancel"
                    readonly property bool downloadingWhenBuilt: row.modelData.downloading
                    glyph: downloadingWhenBuilt ? "\u25A0" : "\u2716"
                    tip: downloadingWhenBuilt ? Texts.text.cancelDownloadLabel
                                              : Texts.text.deleteSectorLabel
                    onClicked: {
                        confirm.sectorId = row.modelData.id;
                        confirm.downloadingWhenBuilt = downloadingWhenBuilt;
                        confirm.open();
                    }
                }
            }
        }
    }

    Dialog {
        id: confirm
        objectName: "sectorConfirm"
        property string sectorId
        property bool downloadingWhenBuilt
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        title: downloadingWhenBuilt ? Texts.text.cancelDownloadLabel : Texts.text.deleteSectorLabel
        Label {
            text: Texts.text.confirmProceedMessage
            textFormat: Text.PlainText
        }
        footer: DialogButtonBox {
            Button {
                objectName: "confirmCancel"
                text: Texts.text.cancel
                flat: true
                onClicked: confirm.close()
            }
            Button {
                objectName: "confirmProceed"
                text: Texts.text.proceed
                flat: true
                palette.buttonText: "#FFE84040"
                onClicked: {
                    panelModel.removeOrCancel(confirm.sectorId, confirm.downloadingWhenBuilt);
                    confirm.close();
                }
            }
        }
    }
}
