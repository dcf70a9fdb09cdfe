import QtQuick
import Lumvane.Flight
import Lumvane.Video

// The live picture, covering the view and cropped, with the horizon over it. Every pointer
// event on the view is taken here, black parts included.
Rectangle {
    id: root
    color: "#FF000000"
    clip: true

    VideoViewItem {
        id: picture
        objectName: "videoViewItem"
        anchors.fill: parent

        Loader {
            objectName: "videoHorizon"
            anchors.fill: parent
            source: FlightScreen.slotUrl("ArtificialHorizonWidget")
        }
    }
}
