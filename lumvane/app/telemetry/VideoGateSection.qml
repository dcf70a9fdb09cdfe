import QtQuick
import Lumvane.App
import Lumvane.Telemetry

// VIDEO GATE: one card per registered video stream, whatever its activity.
SectionTile {
    id: tile
    title: Texts.text.videoGateHeader
    content: Component {
        SectionBody {
            section: sectionState

            Repeater {
                model: sectionState.lists.streams
                delegate: StreamStatsCard {
                    width: parent.width
                    dot: model.dot
                    header: model.header
                    rows: model.rows
                }
            }
        }
    }

    TelemetrySectionModel {
        id: sectionState
        section: TelemetrySectionModel.VideoGate
        textLanguage: AppState.languageCode
    }
}
