import QtQuick

// A settings page's header: the back arrow that closes the page, the title and an optional
// control at the end (`trailing`).
Rectangle {
    id: bar
    property string title
    default property alias trailing: trailingSlot.data
    signal back
    height: 56
    color: "#FF1A1A1A"

    Text {
        id: arrow
        objectName: "backArrow"
        anchors.left: parent.left
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        width: 40
        height: 40
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        text: bar.LayoutMirroring.enabled ? "→" : "←"
        color: "white"
        font.pixelSize: 24

        TapHandler {
            onTapped: bar.back()
        }
    }
    Text {
        anchors.left: arrow.right
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: bar.title
        textFormat: Text.PlainText
        color: "white"
        font.pixelSize: 20
        font.weight: Font.DemiBold
    }
    Item {
        id: trailingSlot
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: childrenRect.width
    }
}
