import QtQuick
import Lumvane.Overlays

// Keeps the home point's marker in the flight screen's compass; draws nothing.
Item {
    id: root
    objectName: "homePointCompassMarker"
    width: 0
    height: 0

    property QtObject compassController: null

    HomePointCompassMarkerModel {
        objectName: "homePointCompassMarkerState"
        compassController: root.compassController
    }
}
