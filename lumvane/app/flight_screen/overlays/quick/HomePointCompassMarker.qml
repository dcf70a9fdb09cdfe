import QtQuick
import Lumvane.Flight
import Lumvane.Overlays

// Keeps the home point's marker in the flight screen's compass; draws nothing.
Item {
    id: root
    objectName: "homePointCompassMarker"
    width: 0
    height: 0

    property CompassController compassController: null

    HomePointCompassMarkerModel {
        objectName: "homePointCompassMarkerState"
        compassController: root.compassController
    }
}
