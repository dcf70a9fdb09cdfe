import QtQuick
import Lumvane.App
import Lumvane.Telemetry

// MOTORS: the throttle and each motor's.
SectionTile {
    id: tile
    title: Texts.text.motorsHeader
    initiallyExpanded: false
    content: Component {
        SectionBody {
            section: sectionState
            SectionRows { width: parent.width; model: sectionState.rows }
        }
    }

    TelemetrySectionModel {
        id: sectionState
        section: TelemetrySectionModel.Motors
        textLanguage: AppState.languageCode
    }
}
