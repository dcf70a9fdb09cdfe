import QtQuick

// A small framed button with a text, highlighted while `active`.
Rectangle {
    id: button
    property alias text: label.text
    property alias textColor: label.color
    property alias font: label.font
    property bool active: false
    signal tapped
    implicitWidth: Math.max(40, label.implicitWidth + 20)
    implicitHeight: 34
    radius: 4
    color: active ? "#3300AAFF" : (tap.pressed ? "#FF2E2E2E" : "#FF222222")
    border.width: 1
    border.color: active ? "#FF00AAFF" : "#FF444444"

    Text {
        id: label
        anchors.centerIn: parent
        textFormat: Text.PlainText
        color: "white"
        font.pixelSize: 14
    }
    TapHandler {
        id: tap
        onTapped: button.tapped()
    }
}
