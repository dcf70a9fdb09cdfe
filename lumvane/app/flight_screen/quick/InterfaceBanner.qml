import QtQuick
import Lumvane.App

// An orange bar: a message taking the free width and an "Open" chip that opens the
// configuration. Only the chip takes presses; the rest lets them through to the view beneath.
Rectangle {
    id: banner
    property string message
    property bool warningIcon: false
    height: 44
    color: "#FFFF6B00"
    Row {
        id: lead
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        Image {
            visible: banner.warningIcon
            anchors.verticalCenter: parent.verticalCenter
            sourceSize.width: 20
            sourceSize.height: 20
            source: "qrc:/lumvane/assets/icons/warning.svg"
        }
    }
    Text {
        anchors.left: lead.right
        anchors.leftMargin: banner.warningIcon ? 8 : 0
        anchors.right: chip.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: banner.message
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: "white"
        font.pixelSize: 14
        font.bold: true
    }
    Rectangle {
        id: chip
        objectName: "openChip"
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        width: chipText.implicitWidth + 24
        height: 28
        radius: 14
        color: "#FFFFFFFF"
        Text {
            id: chipText
            anchors.centerIn: parent
            text: Texts.text.open
            textFormat: Text.PlainText
            color: "#FFFF6B00"
            font.pixelSize: 13
            font.bold: true
        }
        TapHandler {
            onTapped: Navigator.push("/config")
        }
    }
}
