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
                    required dot
                    required header
                    required rows
                    width: parent.width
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
