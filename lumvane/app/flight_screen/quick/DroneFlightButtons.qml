import QtQuick
import Lumvane.Flight

// The left column: ARM while disarmed; armed, the go-to toggle (map main), P or F, LAND, RTH.
Rectangle {
    id: column
    objectName: "droneFlightButtons"
    property FlightButtonsModel buttons
    width: 52
    height: list.height + 12
    radius: width / 2
    color: "#99000000"

    InputBlocker {}

    // Each button has its place as it is made. A Column would place a new set only at the next
    // frame, and a tap before it would reach the last button, stacked over the first place.
    Item {
        id: list
        anchors.horizontalCenter: parent.horizontalCenter
        y: 6
        // A 40-pixel button and the 6 pixels to the next.
        readonly property int pitch: 46
        width: 40
        height: Math.max(0, slots.count * pitch - 6)
        Repeater {
            id: slots
            model: column.buttons ? column.buttons.buttons : []
            delegate: Item {
                id: slot
                required property string modelData
                required property int index
                readonly property bool pictured: modelData === "goto" || modelData === "land" || modelData === "rth"
                objectName: "flightButton_" + modelData
                y: index * list.pitch
                width: 40
                height: 40
                RoundTextButton {
                    visible: !slot.pictured
                    label: slot.modelData === "arm" ? "ARM" : slot.modelData
                    onActivated: column.buttons.press(slot.modelData)
                }
                RoundIconButton {
                    visible: slot.pictured
                    icon: slot.modelData === "goto" ? "GOTO.svg" : slot.modelData === "land" ? "LAND.svg" : "RTH.svg"
                    iconSize: slot.modelData === "goto" ? 20 : 24
                    active: slot.modelData === "goto" && column.buttons.gotoActive
                    onActivated: column.buttons.press(slot.modelData)
                }
            }
        }
    }
}
