import QtQuick
import Lumvane.Flight

// The right column: the light-mode button, then the shutter.
Rectangle {
    id: column
    objectName: "cameraControlButtons"
    property FlightButtonsModel buttons
    width: 60
    height: list.implicitHeight + 12
    radius: width / 2
    color: "#99000000"

    InputBlocker {}

    Column {
        id: list
        anchors.horizontalCenter: parent.horizontalCenter
        y: 6
        spacing: 8
        RoundIconButton {
            objectName: "camModeButton"
            anchors.horizontalCenter: parent.horizontalCenter
            icon: !column.buttons || column.buttons.camMode === "day" ? "DAY.svg" : column.buttons.camMode === "night" ? "NIGHT.svg" : "TERMAL.svg"
            onActivated: column.buttons.cycleCamMode()
        }
        RoundIconButton {
            objectName: "shutterButton"
            diameter: 48
            icon: "camera.svg"
            onActivated: column.buttons.takePhoto()
        }
    }
}
