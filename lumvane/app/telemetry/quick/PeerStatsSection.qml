import QtQuick
import Lumvane.App
import Lumvane.Telemetry

// PEER STATS (English only): the message link's counters.
SectionTile {
    id: tile
    title: "PEER STATS"
    initiallyExpanded: false
    content: Component {
        SectionBody {
            section: sectionState
            SectionRows { width: parent.width; model: sectionState.rows }
        }
    }

    TelemetrySectionModel {
        id: sectionState
        section: TelemetrySectionModel.PeerStats
        textLanguage: AppState.languageCode
    }
}
