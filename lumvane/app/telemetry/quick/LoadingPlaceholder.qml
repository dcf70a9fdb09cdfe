import QtQuick
import Lumvane.Settings

// A section whose data has not come yet: a small turning ring in the middle of 32 px.
Item {
    objectName: "loadingPlaceholder"
    implicitHeight: 32

    Spinner {
        anchors.centerIn: parent
        width: 16
        height: 16
        background: "#F2212121"
    }
}
