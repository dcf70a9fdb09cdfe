import QtQuick
import Lumvane.App
import Lumvane.Telemetry

// TRAFFIC (English only): the drone link's UDP rates and totals.
SectionTile {
    id: tile
    title: "TRAFFIC"
    initiallyExpanded: false
    content: Component {
        SectionBody {
            section: sectionState
            SectionRows { width: parent.width; model: sectionState.rows }
        }
    }

    TelemetrySectionModel {
        id: sectionState
        section: TelemetrySectionModel.Traffic
        textLanguage: AppState.languageCode
    }
}
