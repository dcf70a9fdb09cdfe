import QtQuick
import Lumvane.Map

// One marker of a map layer, centred on its point and moved by its offset (or, zoomed out, by its
// offset aside); redrawn where the camera puts it.
Item {
    id: marker

    property var info: ({})
    property TileMapItem map: null
    property MapViewModel state: null

    readonly property point at: {
        map.cameraRevision;
        return map.toScreen(info.latitude || 0, info.longitude || 0);
    }
    // A label moves aside while the map is zoomed out past where its own place is clear.
    readonly property bool aside: info.asideBelowZoom !== undefined && map.zoom < info.asideBelowZoom
    width: info.width || 0
    height: info.height || 0
    x: at.x - width / 2 + ((aside ? info.asideDx : info.dx) || 0)
    y: at.y - height / 2 + ((aside ? info.asideDy : info.dy) || 0)

    Loader {
        anchors.fill: parent
        sourceComponent: {
            switch (marker.info.kind) {
            case "drone": return drone;
            case "home": return home;
            case "gotoTarget": return gotoTarget;
            case "label": return label;
            case "selectionLabel": return selectionLabel;
            case "cornerDot": return cornerDot;
            case "draggableCorner": return draggableCorner;
            }
            return null;
        }
    }

    Component {
        id: drone
        DroneMarkerItem {
            objectName: "droneMarker"
            rotation: marker.info.rotation || 0
        }
    }

    Component {
        id: home
        Rectangle {
            objectName: "homeMarker"
            radius: width / 2
            color: "#FFFFAA00"
            border.color: "white"
            border.width: 2
            Text {
                anchors.centerIn: parent
                text: "H"
                color: "white"
                font.bold: true
                font.pixelSize: 14
            }
        }
    }

    Component {
        id: gotoTarget
        Item {
            objectName: "gotoTargetMarker"
            Rectangle {
                anchors.fill: parent
                anchors.margins: 1.75
                radius: width / 2
                color: "transparent"
                border.color: marker.info.color
                border.width: 3.5
            }
            Rectangle {
                anchors.centerIn: parent
                width: 5
                height: 5
                radius: 2.5
                color: marker.info.color
            }
        }
    }

    Component {
        id: label
        Rectangle {
            objectName: "mapLabel"
            radius: 6
            color: "#DD1E1E1E"
            Text {
                anchors.centerIn: parent
                text: marker.info.text || ""
                textFormat: Text.PlainText
                color: marker.info.color
                font.pixelSize: 12
                font.bold: true
            }
        }
    }

    Component {
        id: selectionLabel
        Rectangle {
            objectName: "selectionLabel"
            radius: 6
            color: "#DD1E1E1E"
            border.color: marker.info.color
            border.width: 1
            Text {
                anchors.centerIn: parent
                text: marker.info.text || ""
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: 12
                font.bold: true
            }
        }
    }

    Component {
        id: cornerDot
        Rectangle {
            objectName: "cornerDot"
            radius: width / 2
            color: marker.info.color
            border.color: "white"
            border.width: 1.5
        }
    }

    Component {
        id: draggableCorner
        Rectangle {
            objectName: "draggableCorner" + marker.info.tag
            radius: width / 2
            color: marker.info.color
            border.color: "white"
            border.width: 2

            MouseArea {
                id: grip
                anchors.fill: parent
                preventStealing: true
                property point last
                function inMap(mouse) { return grip.mapToItem(marker.map, mouse.x, mouse.y); }
                onPressed: mouse => {
                    last = inMap(mouse);
                    marker.state.pressCorner();
                }
                onPositionChanged: mouse => {
                    const now = inMap(mouse);
                    marker.state.dragCorner(marker.info.tag, now.x - last.x, now.y - last.y);
                    last = now;
                }
                onReleased: marker.state.releaseCorner()
                onCanceled: marker.state.releaseCorner()
            }
        }
    }
}
