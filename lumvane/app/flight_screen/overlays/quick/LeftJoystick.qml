import QtQuick
import Lumvane.Overlays

// The left on-screen stick: yaw and thrust. Drawn at 55 %, as one layer.
JoystickItem {
    objectName: "leftJoystick"
    width: 130
    height: 130
    axis: JoystickItem.LeftStick
    opacity: 0.55
}
