import QtQuick
import Lumvane.Flight
import Lumvane.Overlays

// The heading strip at the top of the flight screen: a box A / 2.5 wide for the available width A,
// every length in units b = box width / 500, with the strip, a gap and a badge slot that keeps its
// height when there are no markers. Always left to right.
Item {
    id: root
    objectName: "compass"

    property CompassController compassController: null
    property real availableWidth: Window.width
    readonly property real unit: root.width / 500
    readonly property var markers: compassController ? compassController.markers : []
    readonly property color amber: "#FFFFAA00"

    width: availableWidth / 2.5
    height: 0.18 * width
    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true

    CompassModel {
        id: compass
    }

    Rectangle {
        anchors.fill: parent
        radius: 12 * root.unit
        color: "#77000000"
    }
    // Presses on the box stay here, not on the map or the video below.
    MouseArea {
        anchors.fill: parent
        onWheel: wheel => wheel.accepted = true
    }

    CompassStripItem {
        id: strip
        objectName: "compassStrip"
        readonly property real stripWidth: root.width - 32 * root.unit
        readonly property real stripHeight: root.height - 16 * root.unit - 8 * root.unit - 24 * root.unit
        unit: root.unit
        heading: compass.heading
        markers: root.markers
        width: stripWidth + 2 * marginX
        height: stripHeight + 2 * marginY
    }

    Item {
        id: badgeSlot
        objectName: "compassBadgeSlot"
        x: 16 * root.unit
        y: root.height - 8 * root.unit - height
        width: root.width - 32 * root.unit
        height: 24 * root.unit

        Flickable {
            objectName: "compassBadgeBar"
            anchors.fill: parent
            visible: root.markers.length > 0
            flickableDirection: Flickable.HorizontalFlick
            contentWidth: badges.width
            contentHeight: height
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            Row {
                id: badges
                anchors.bottom: parent.bottom
                spacing: 4 * root.unit

                Repeater {
                    model: root.markers
                    delegate: Rectangle {
                        id: badge
                        required property var modelData
                        objectName: "compassBadge"
                        width: badgeRow.width + 10 * root.unit
                        height: badgeRow.height + 4 * root.unit
                        radius: 4 * root.unit
                        color: "transparent"
                        border.width: root.unit
                        border.color: root.amber

                        Row {
                            id: badgeRow
                            x: 5 * root.unit
                            y: 2 * root.unit
                            spacing: 4 * root.unit

                            Text {
                                text: "H"
                                textFormat: Text.PlainText
                                color: root.amber
                                font.bold: true
                                font.pixelSize: Math.max(1, Math.round(12 * root.unit))
                            }
                            Text {
                                objectName: "compassBadgeDetail"
                                visible: text.length > 0
                                text: badge.modelData.detail
                                textFormat: Text.PlainText
                                color: root.amber
                                font.bold: true
                                font.family: "DejaVu Sans Mono"
                                font.pixelSize: Math.max(1, Math.round(12 * root.unit))
                            }
                        }
                    }
                }
            }
        }
    }
}
