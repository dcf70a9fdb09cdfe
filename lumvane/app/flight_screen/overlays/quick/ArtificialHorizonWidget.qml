import QtQuick
import Lumvane.Overlays

// The attitude over the video, in a 300 x 200 area centred in the item: a white bar turned by the
// roll about the centre (counter-clockwise for a positive roll) and moved down 2 px per degree of
// pitch, its end ticks pointing down; then the level orange aircraft symbol over it. Nothing is
// clipped, so a steep pitch draws the bar outside the area. No input.
Item {
    id: root
    objectName: "artificialHorizon"
    implicitWidth: 300
    implicitHeight: 200

    readonly property color horizonColor: "#FFFFFFFF"
    readonly property color symbolColor: "#FFFF6B00"

    ArtificialHorizonModel {
        id: attitude
    }

    Item {
        id: area
        objectName: "horizonArea"
        width: 300
        height: 200
        anchors.centerIn: parent

        // The bar's coordinates: origin at the centre, turned by -roll.
        Item {
            x: area.width / 2
            y: area.height / 2
            transformOrigin: Item.TopLeft
            rotation: -attitude.roll

            Item {
                y: 2 * attitude.pitch

                Rectangle {
                    x: -50
                    y: -1
                    width: 100
                    height: 2
                    antialiasing: true
                    color: root.horizonColor
                }
                Repeater {
                    model: [-50, 50]
                    delegate: Rectangle {
                        required property int modelData
                        x: modelData - 1
                        y: 0
                        width: 2
                        height: 5
                        antialiasing: true
                        color: root.horizonColor
                    }
                }
            }
        }

        // The aircraft symbol, level, after the bar.
        Item {
            x: area.width / 2
            y: area.height / 2

            Rectangle {
                x: -2
                y: -2
                width: 4
                height: 4
                radius: 2
                color: root.symbolColor
            }
            Repeater {
                model: [-1, 1]
                delegate: Item {
                    id: wing
                    required property int modelData

                    Rectangle {
                        x: wing.modelData < 0 ? -20 : 5
                        y: -1
                        width: 15
                        height: 2
                        color: root.symbolColor
                    }
                    Rectangle {
                        x: 20 * wing.modelData - 1
                        y: -5
                        width: 2
                        height: 5
                        color: root.symbolColor
                    }
                }
            }
        }
    }
}
