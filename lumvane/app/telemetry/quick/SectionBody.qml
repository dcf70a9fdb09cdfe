import QtQuick
import Lumvane.Telemetry

// A section's content by its model's phase: the loading indicator, the placeholder text, or
// the children.
Column {
    id: body
    property TelemetrySectionModel section
    default property alias content: contentColumn.data

    LoadingPlaceholder {
        width: body.width
        visible: body.section.phase === "loading"
    }
    NoDataPlaceholder {
        width: body.width
        visible: body.section.phase === "placeholder"
        text: body.section.placeholder
    }
    Column {
        id: contentColumn
        objectName: "sectionRows"
        width: body.width
        visible: body.section.phase === "content"
    }
}
