import QtQuick

// A filled status circle; an empty colour draws nothing.
Rectangle {
    property string dotColor
    width: 7
    height: 7
    radius: width / 2
    visible: dotColor.length > 0
    color: dotColor.length > 0 ? dotColor : "transparent"
}
