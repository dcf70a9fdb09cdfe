import QtQuick
import QtQuick.Controls
import Lumvane.App
import Lumvane.Map

// The SAT / OSM switch; either segment toggles the layer. Left to right in every language.
Rectangle {
    id: frame
    objectName: "tileLayerSwitch"
    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true

    readonly property var window: Window.window

    TileLayerSwitchModel {
        id: switchModel
        textLanguage: AppState.languageCode
        screenWidth: frame.window ? frame.window.width : 0
        screenHeight: frame.window ? frame.window.height : 0
    }

    width: row.implicitWidth + 2 * switchModel.innerPadding
    height: switchModel.switchHeight
    radius: switchModel.outerRadius
    color: "#CC1E1E1E"

    component Segment: Rectangle {
        id: segment
        property bool selected
        property string icon
        property string shortLabel
        property string longName
        height: switchModel.switchHeight - 2 * switchModel.innerPadding
        width: Math.max(switchModel.segmentMinWidth, content.implicitWidth + 2 * switchModel.segmentHPadding)
        radius: switchModel.segmentRadius
        color: selected ? "#9900AA00" : "transparent"
        border.color: selected ? "#FF00FF00" : "transparent"
        border.width: switchModel.selectedBorderWidth
        Behavior on color { ColorAnimation { duration: 160; easing.type: Easing.OutCubic } }
        Behavior on border.color { ColorAnimation { duration: 160; easing.type: Easing.OutCubic } }
        Accessible.role: Accessible.Button
        Accessible.name: longName
        Accessible.checkable: true
        Accessible.checked: selected

        // Whole-pixel places and sizes keep the icon's edges sharp.
        Row {
            id: content
            x: Math.round((segment.width - width) / 2)
            y: Math.round((segment.height - height) / 2)
            spacing: Math.round(6 * switchModel.scale)
            Image {
                objectName: segment.objectName + "Icon"
                width: Math.round(switchModel.iconSize)
                height: width
                sourceSize.width: width
                sourceSize.height: height
                source: segment.selected ? "image://tinted/" + segment.icon
                                         : "qrc:/lumvane/assets/icons/" + segment.icon
                y: Math.round((content.height - height) / 2)
            }
            Text {
                visible: switchModel.showLabels
                text: segment.shortLabel
                color: segment.selected ? "white" : "#FF9E9E9E"
                font.pixelSize: switchModel.labelFontSize
                font.weight: segment.selected ? 800 : 600
                font.letterSpacing: 0.4
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            onClicked: switchModel.selectLayer()
        }
        ToolTip.visible: area.containsMouse
        ToolTip.delay: 500
        ToolTip.text: longName
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: switchModel.segmentGap
        Segment {
            objectName: "satelliteSegment"
            selected: switchModel.satellite
            icon: "satellite.svg"
            shortLabel: "SAT"
            longName: Texts.text.satelliteMap
        }
        Segment {
            objectName: "streetSegment"
            selected: !switchModel.satellite
            icon: "folded_map.svg"
            shortLabel: "OSM"
            longName: Texts.text.streetMap
        }
    }
}
