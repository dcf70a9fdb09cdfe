import QtQuick

// Takes presses, touches and wheel events over its parent's box, so that a tap meant for an
// overlay never reaches the map or the video beneath it.
MouseArea {
    anchors.fill: parent
    acceptedButtons: Qt.AllButtons
    onWheel: wheel => wheel.accepted = true
}
