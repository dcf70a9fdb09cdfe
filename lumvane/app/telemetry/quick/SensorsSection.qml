import QtQuick
import Lumvane.App
import Lumvane.Telemetry

// SENSORS: a table of the described sensors with their online, warning, ready and calibrated
// dots.
SectionTile {
    id: tile
    title: Texts.text.sensorsHeader
    content: Component {
        SectionBody {
            section: sectionState

            Row {
                objectName: "sensorsHeaderRow"
                width: parent.width
                Text {
                    horizontalAlignment: Text.AlignLeft
                    width: parent.width - 4 * 36
                    text: Texts.text.columnName
                    textFormat: Text.PlainText
                    color: "#FF9E9E9E"
                    font.family: "monospace"
                    font.pixelSize: 9
                    elide: Text.ElideRight
                }
                Repeater {
                    model: [Texts.text.columnOnline, Texts.text.columnWarning,
                        Texts.text.columnReady, Texts.text.columnCalibrated]
                    delegate: Text {
                        required property string modelData
                        width: 36
                        horizontalAlignment: Text.AlignHCenter
                        text: modelData
                        textFormat: Text.PlainText
                        color: "#FF9E9E9E"
                        font.family: "monospace"
                        font.pixelSize: 9
                        elide: Text.ElideRight
                    }
                }
            }
            Item { width: 1; height: 4 }
            Repeater {
                model: sectionState.lists.sensors
                delegate: Row {
                    id: sensorRow
                    required property string name
                    required property string online
                    required property string warning
                    required property string ready
                    required property string calibrated
                    objectName: "sensorRow"
                    width: parent.width
                    height: 16

                    Text {
                        objectName: "sensorName"
                        horizontalAlignment: Text.AlignLeft
                        width: parent.width - 4 * 36
                        anchors.verticalCenter: parent.verticalCenter
                        text: sensorRow.name
                        textFormat: Text.PlainText
                        color: "#FFE0E0E0"
                        font.family: "monospace"
                        font.pixelSize: 9
                        elide: Text.ElideRight
                    }
                    Repeater {
                        model: [sensorRow.online, sensorRow.warning, sensorRow.ready,
                            sensorRow.calibrated]
                        delegate: Item {
                            id: dotCell
                            required property string modelData
                            width: 36
                            height: parent.height
                            StatusDot {
                                anchors.centerIn: parent
                                dotColor: dotCell.modelData
                            }
                        }
                    }
                }
            }
        }
    }

    TelemetrySectionModel {
        id: sectionState
        section: TelemetrySectionModel.Sensors
        textLanguage: AppState.languageCode
    }
}
