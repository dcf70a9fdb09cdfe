import QtQuick
import Lumvane.App
import Lumvane.Flight

// Every telemetry and link value of the connected drone in ten collapsible sections. 340 wide,
// at most 520 high (or `maxHeight`, where the screen has less room): the list scrolls past that. Only the sections in view are made; rows follow
// the text direction.
Rectangle {
    id: panel
    objectName: "allTelemetryPanel"
    property real maxHeight: 520
    width: 340
    height: Math.min(520, maxHeight, title.height + divider.height + list.contentHeight)
    radius: 10
    color: "#F2212121"
    border.width: 1
    border.color: "#33FFFFFF"
    clip: true
    LayoutMirroring.enabled: AppState.rightToLeft
    LayoutMirroring.childrenInherit: true

    // A section the list drops out of view and makes again keeps its open state.
    property var openSections: ({})

    readonly property var sections: [
        {name: "TelemetrySection", open: true},
        {name: "BatterySection", open: true},
        {name: "GnssSection", open: true},
        {name: "NetworkSection", open: false},
        {name: "TrafficSection", open: false},
        {name: "MotorsSection", open: false},
        {name: "SensorsSection", open: false},
        {name: "DevicesSection", open: false},
        {name: "VideoGateSection", open: false},
        {name: "PeerStatsSection", open: false}
    ]

    InputBlocker {}

    Text {
        id: title
        objectName: "allTelemetryTitle"
        horizontalAlignment: Text.AlignLeft
        x: 12
        width: parent.width - 24
        height: 36
        verticalAlignment: Text.AlignVCenter
        text: Texts.text.allTelemetry
        textFormat: Text.PlainText
        color: "white"
        font.pixelSize: 13
        font.weight: Font.DemiBold
        elide: Text.ElideRight
    }
    Rectangle {
        id: divider
        anchors.top: title.bottom
        width: parent.width
        height: 1
        color: "#33FFFFFF"
    }

    ListView {
        id: list
        objectName: "allTelemetryList"
        anchors.top: divider.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: panel.sections

        delegate: Column {
            id: entry
            required property var modelData
            required property int index
            width: ListView.view.width

            Rectangle {
                visible: entry.index > 0
                width: entry.width
                height: 1
                color: "#1FFFFFFF"
            }
            Loader {
                id: sectionLoader
                objectName: "section_" + entry.modelData.name
                width: entry.width
                Component.onCompleted: {
                    const name = entry.modelData.name;
                    const open = name in panel.openSections ? panel.openSections[name]
                                                            : entry.modelData.open;
                    setSource(name + ".qml", {initiallyExpanded: open});
                }
            }
            Connections {
                target: sectionLoader.item
                function onExpandedChanged() {
                    panel.openSections[entry.modelData.name] = sectionLoader.item.expanded;
                }
            }
        }
    }
}
