import QtQuick
import Lumvane.App
import Lumvane.Telemetry

// NETWORK: one card per network interface of the drone, bordered by its link state.
SectionTile {
    id: tile
    title: Texts.text.networkHeader
    content: Component {
        SectionBody {
            section: sectionState

            Repeater {
                model: sectionState.lists.interfaces
                delegate: Item {
                    id: card
                    required property string dot
                    required property string type
                    required property string addresses
                    required property string radio
                    readonly property color tint: dot
                    objectName: "interfaceCard"
                    width: parent.width
                    height: box.height + 6

                    Rectangle {
                        id: box
                        width: parent.width
                        height: lines.implicitHeight + 12
                        radius: 6
                        color: "#0DFFFFFF"
                        border.width: 1
                        border.color: Qt.rgba(card.tint.r, card.tint.g, card.tint.b, 0.5)

                        Column {
                            id: lines
                            x: 6
                            y: 6
                            width: parent.width - 12

                            Row {
                                width: lines.width
                                spacing: 6
                                StatusDot {
                                    anchors.verticalCenter: parent.verticalCenter
                                    dotColor: card.dot
                                }
                                Text {
                                    objectName: "interfaceType"
                                    horizontalAlignment: Text.AlignLeft
                                    text: card.type
                                    textFormat: Text.PlainText
                                    color: "#FFE0E0E0"
                                    font.family: "monospace"
                                    font.pixelSize: 10
                                    font.weight: Font.DemiBold
                                }
                            }
                            Item { width: 1; height: 3; visible: card.addresses.length > 0 }
                            Text {
                                objectName: "interfaceAddresses"
                                horizontalAlignment: Text.AlignLeft
                                width: lines.width
                                visible: card.addresses.length > 0
                                text: card.addresses
                                textFormat: Text.PlainText
                                color: "#FF9E9E9E"
                                font.family: "monospace"
                                font.pixelSize: 9
                                wrapMode: Text.WrapAnywhere
                            }
                            Item { width: 1; height: 3; visible: card.radio.length > 0 }
                            Text {
                                objectName: "interfaceRadio"
                                horizontalAlignment: Text.AlignLeft
                                width: lines.width
                                visible: card.radio.length > 0
                                text: card.radio
                                textFormat: Text.PlainText
                                color: "#FF9E9E9E"
                                font.family: "monospace"
                                font.pixelSize: 9
                                elide: Text.ElideRight
                            }
                        }
                    }
                }
            }
        }
    }

    TelemetrySectionModel {
        id: sectionState
        section: TelemetrySectionModel.Network
        textLanguage: AppState.languageCode
    }
}
