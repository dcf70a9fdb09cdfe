import QtQuick

// One entry of a settings list: icon, title, subtitle and, at the end, a chevron or a control
// of its own (`trailing`). The whole tile is the tap target unless `tappable` is off.
Rectangle {
    id: entry
    property string icon
    property string title
    property string subtitle
    property bool tappable: true
    default property alias trailing: trailingSlot.data
    signal tapped
    height: 68
    radius: 6
    color: tap.pressed ? "#FF262626" : "#FF1A1A1A"

    TapHandler {
        id: tap
        enabled: entry.tappable
        onTapped: entry.tapped()
    }
    Text {
        id: iconText
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        width: 28
        horizontalAlignment: Text.AlignHCenter
        text: entry.icon
        color: "#FF00AAFF"
        font.pixelSize: 20
    }
    Column {
        anchors.left: iconText.right
        anchors.leftMargin: 14
        anchors.right: trailingSlot.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            width: parent.width
            text: entry.title
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 16
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignLeft
        }
        Text {
            width: parent.width
            text: entry.subtitle
            textFormat: Text.PlainText
            color: "#FF8A8A8A"
            font.pixelSize: 12
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignLeft
        }
    }
    Item {
        id: trailingSlot
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        width: children.length > 0 ? childrenRect.width : chevron.width
        height: parent.height
        // Drawn, not a glyph: the text engine turns the angle marks round in a right-to-left
        // paragraph, so a mirrored mark would point back.
        Item {
            id: chevron
            anchors.verticalCenter: parent.verticalCenter
            visible: trailingSlot.children.length === 1
            width: 10
            height: 16
            transform: Scale {
                origin.x: chevron.width / 2
                xScale: entry.LayoutMirroring.enabled ? -1 : 1
            }
            Repeater {
                model: [45, -45]
                Rectangle {
                    required property int modelData
                    x: -1
                    y: modelData > 0 ? 3 : 12
                    width: 11
                    height: 2
                    radius: 1
                    color: "#FF8A8A8A"
                    rotation: modelData
                }
            }
        }
    }
}
