import QtQuick

// The label/value rows of a section model.
Column {
    id: rows
    property QtObject model

    Repeater {
        model: rows.model
        delegate: TelemetryRow {
            width: parent.width
        }
    }
}
