import QtQuick

// A white circle with its picture, or the green look with the picture in white while active.
PressButton {
    id: button
    property string icon
    property int iconSize: 24
    property bool active: false
    property int diameter: 40
    width: diameter
    height: diameter

    Rectangle {
        width: button.diameter
        height: button.diameter
        radius: width / 2
        color: button.active ? "#D900AA00" : "#FFFFFFFF"
        border.width: button.active ? 1.5 : 0
        border.color: "#FF00FF00"
        Behavior on color {
            ColorAnimation {
                duration: 160
            }
        }
        Image {
            anchors.centerIn: parent
            sourceSize.width: button.iconSize
            sourceSize.height: button.iconSize
            source: button.active ? "image://tinted/" + button.icon : "qrc:/lumvane/assets/icons/" + button.icon
        }
    }
}
