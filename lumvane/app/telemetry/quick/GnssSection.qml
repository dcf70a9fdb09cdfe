import QtQuick
import Lumvane.App
import Lumvane.Telemetry

// GNSS: the receiver's fix, satellites and accuracy.
SectionTile {
    id: tile
    title: "GNSS"
    initiallyExpanded: true
    content: Component {
        SectionBody {
            section: sectionState
            SectionRows { width: parent.width; model: sectionState.rows }
        }
    }

    TelemetrySectionModel {
        id: sectionState
        section: TelemetrySectionModel.Gnss
        textLanguage: AppState.languageCode
    }
}
