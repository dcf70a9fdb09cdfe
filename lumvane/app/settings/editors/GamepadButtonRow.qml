import QtQuick

// A game-pad button binding: "btn N" or "—", detection, and a clear cross while bound.
Item {
    id: row
    property alias label: name.text
    property string buttonKey
    property string shown
    property bool bound: false
    property bool detecting: false
    signal detect
    signal clear
    height: 44

    RowLabel {
        id: name
        anchors.left: parent.left
        anchors.right: controls.left
        anchors.rightMargin: 12
    }
    Row {
        id: controls
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10

        Rectangle {
            objectName: "buttonBox_" + row.buttonKey
            property alias shownText: code.text
            width: 96
            height: 34
            radius: 4
            color: "#FF222222"
            border.width: 1
            border.color: "#FF444444"

            Text {
                id: code
                anchors.centerIn: parent
                text: row.shown
                textFormat: Text.PlainText
                color: row.bound ? "white" : "#FF8A8A8A"
                font.pixelSize: 14
            }
        }
        DetectButton {
            objectName: "buttonDetect_" + row.buttonKey
            detecting: row.detecting
            onTapped: row.detect()
        }
        Item {
            width: 34
            height: 34

            BoxButton {
                objectName: "buttonClear_" + row.buttonKey
                anchors.fill: parent
                visible: row.bound
                text: "✕"
                textColor: "#FFFF6B6B"
                onTapped: row.clear()
            }
        }
    }
}
