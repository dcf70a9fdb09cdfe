import QtQuick
import Lumvane.Flight

// "×" and the camera's magnification; absent until the camera reports.
Rectangle {
    id: readout
    objectName: "cameraPositionWidget"
    property FlightButtonsModel buttons
    readonly property string zoom: buttons ? buttons.zoomText : ""
    visible: zoom.length > 0
    width: visible ? label.implicitWidth + 16 : 0
    height: visible ? label.implicitHeight + 8 : 0
    radius: 6
    color: "#B3000000"
    LayoutMirroring.enabled: false

    Text {
        id: label
        anchors.centerIn: parent
        text: readout.zoom
        textFormat: Text.PlainText
        color: "white"
        font.pixelSize: 14
        font.family: "DejaVu Sans Mono"
    }
}
