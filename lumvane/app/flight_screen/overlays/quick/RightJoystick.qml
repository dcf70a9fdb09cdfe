import QtQuick
import Lumvane.Overlays

// The right on-screen stick: roll and pitch. Drawn at 55 %, as one layer.
JoystickItem {
    objectName: "rightJoystick"
    width: 130
    height: 130
    axis: JoystickItem.RightStick
    opacity: 0.55
}
