import QtQuick

// A sub-heading and one line per device with its online dot.
Column {
    id: list
    property string heading
    property QtObject items

    Item { width: 1; height: 4 }
    Text {
        horizontalAlignment: Text.AlignLeft
        width: list.width
        text: list.heading
        textFormat: Text.PlainText
        color: "#FF9E9E9E"
        font.pixelSize: 9
        elide: Text.ElideRight
    }
    Item { width: 1; height: 2 }
    Repeater {
        model: list.items
        delegate: Row {
            id: line
            required property string dot
            required property string name
            objectName: "deviceLine"
            width: parent.width
            height: 14
            spacing: 6

            StatusDot {
                anchors.verticalCenter: parent.verticalCenter
                dotColor: line.dot
            }
            Text {
                objectName: "deviceName"
                horizontalAlignment: Text.AlignLeft
                width: line.width - 13
                anchors.verticalCenter: parent.verticalCenter
                text: line.name
                textFormat: Text.PlainText
                color: "#FFE0E0E0"
                font.family: "monospace"
                font.pixelSize: 9
                elide: Text.ElideRight
            }
        }
    }
}
