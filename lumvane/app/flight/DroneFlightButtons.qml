import QtQuick
import Lumvane.Flight

// The left column: ARM while disarmed; armed, the go-to toggle (map main), P or F, LAND, RTH.
Rectangle {
    id: column
    objectName: "droneFlightButtons"
    property FlightButtonsModel buttons
    width: 52
    height: list.implicitHeight + 12
    radius: width / 2
    color: "#99000000"

    InputBlocker {}

    Column {
        id: list
        anchors.horizontalCenter: parent.horizontalCenter
        y: 6
        spacing: 6
        Repeater {
            model: column.buttons ? column.buttons.buttons : []
            delegate: Item {
                id: slot
                required property string modelData
                readonly property bool pictured: modelData === "goto" || modelData === "land" || modelData === "rth"
                objectName: "flightButton_" + modelData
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
