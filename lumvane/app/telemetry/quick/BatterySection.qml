import QtQuick
import Lumvane.App
import Lumvane.Telemetry

// BATTERY: the battery fields of the latest vehicle status.
SectionTile {
    id: tile
    title: Texts.text.batteryHeader
    initiallyExpanded: true
    content: Component {
        SectionBody {
            section: sectionState
            SectionRows { width: parent.width; model: sectionState.rows }
        }
    }

    TelemetrySectionModel {
        id: sectionState
        section: TelemetrySectionModel.Battery
        textLanguage: AppState.languageCode
    }
}
