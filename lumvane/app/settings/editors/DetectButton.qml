import QtQuick

// Starts a detection from the game pad: the pad while idle, a sensing mark while detecting.
BoxButton {
    property bool detecting: false
    active: detecting
    text: detecting ? "◉" : "🎮"
    textColor: detecting ? "#FF00AAFF" : "white"
    font.pixelSize: 18
    width: 44
}
