import QtQuick

// A small turning ring in the accent colour, for work under way.
Item {
    id: spinner
    property color color: "#FF00AAFF"
    property color background: "#FF0E0E0E"
    width: 20
    height: 20

    Item {
        anchors.fill: parent
        RotationAnimation on rotation {
            running: spinner.visible
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
        }
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: "transparent"
            border.width: 2
            border.color: spinner.color
        }
        Rectangle {
            width: parent.width / 2
            height: parent.height / 2
            color: spinner.background
        }
    }
}
