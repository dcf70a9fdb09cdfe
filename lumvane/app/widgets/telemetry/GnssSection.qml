import QtQuick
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

    GnssSectionState {
        id: sectionState
        textLanguage: AppState.languageCode
    }
}
