import QtQuick
import Lumvane.App
import Lumvane.Telemetry

// SIGNAL: the link quality towards and from the drone.
SectionTile {
    id: tile
    title: Texts.text.signalHeader
    initiallyExpanded: true
    content: Component {
        SectionBody {
            section: sectionState
            SectionRows { width: parent.width; model: sectionState.rows }
        }
    }

    TelemetrySectionModel {
        id: sectionState
        section: TelemetrySectionModel.Signal
        textLanguage: AppState.languageCode
    }
}
