import QtQuick
import Lumvane.Telemetry

// A collapsible section: a header that opens and closes it, and its content, built while the
// tile is open and for 200 ms after it closed. No background and no dividers of its own.
Column {
    id: tile
    property string title
    property bool initiallyExpanded: false
    // The section's content, made while the state builds it.
    property Component content
    readonly property bool expanded: tileState.expanded
    readonly property alias contentItem: contentLoader.item

    SectionTileModel {
        id: tileState
        initiallyExpanded: tile.initiallyExpanded
    }

    Item {
        objectName: "sectionHeader"
        width: tile.width
        height: 26

        Text {
            objectName: "sectionTitle"
            horizontalAlignment: Text.AlignLeft
            anchors.left: parent.left
            anchors.right: arrow.left
            anchors.leftMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            text: tile.title
            textFormat: Text.PlainText
            color: "#FF42A5F5"
            font.pixelSize: 10
            font.weight: Font.Bold
            elide: Text.ElideRight
        }
        Text {
            id: arrow
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            text: "\u25BE"
            color: tileState.expanded ? "#FF42A5F5" : "#FF9E9E9E"
            font.pixelSize: 12
            rotation: tileState.expanded ? 0 : (tile.LayoutMirroring.enabled ? 90 : -90)
            Behavior on rotation {
                NumberAnimation { duration: 200 }
            }
        }
        MouseArea {
            anchors.fill: parent
            onClicked: tileState.onExpansionChanged(!tileState.expanded)
        }
    }

    Item {
        objectName: "sectionBody"
        width: tile.width
        // Only opening and closing animate; new rows show at once.
        property real openness: tileState.expanded ? 1 : 0
        height: Math.round(contentLoader.implicitHeight * openness)
        clip: true
        visible: height > 0
        Behavior on openness {
            NumberAnimation { duration: 200; easing.type: Easing.InOutQuad }
        }

        Loader {
            id: contentLoader
            objectName: "sectionContent"
            width: parent.width
            active: tileState.buildChildren
            sourceComponent: tile.content
        }
    }
}
