import QtQuick

// A 55 x 55 square: the green look while its panel is open, dark with a grey icon when closed.
Rectangle {
    id: button
    property string icon
    property bool open: false
    signal activated
    width: 55
    height: 55
    radius: 10
    color: open ? "#D900AA00" : "#CC202020"
    border.width: open ? 1.5 : 0
    border.color: "#FF00FF00"
    Behavior on color {
        ColorAnimation {
            duration: 160
        }
    }
    Image {
        anchors.centerIn: parent
        sourceSize.width: 26
        sourceSize.height: 26
        source: button.open ? "image://tinted/" + button.icon : "qrc:/lumvane/assets/icons/" + button.icon
    }
    MouseArea {
        anchors.fill: parent
        onClicked: button.activated()
        onWheel: wheel => wheel.accepted = true
    }
}
