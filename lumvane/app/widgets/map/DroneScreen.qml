import QtQuick
import QtQuick.Controls

// The flight screen: video and map, one main and one in the inset, with the overlays stacked
// on them at fixed anchors. Arabic mirrors the rows inside the overlays, not the anchors.
FocusScope {
    id: screen
    objectName: "droneScreen"
    focus: true
    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true

    readonly property QtObject frame: FlightScreen.droneScreen(screen)
    readonly property QtObject buttons: FlightScreen.flightButtons(screen)
    readonly property QtObject telemetry: FlightScreen.telemetry(screen)
    readonly property QtObject tray: FlightScreen.pilotTray(screen)
    readonly property bool mapMain: frame.mapMain
    readonly property QtObject window: Window.window
    readonly property bool mirrored: AppState.rightToLeft
    readonly property url videoUrl: FlightScreen.slotUrl("VideoView")
    readonly property url mapUrl: FlightScreen.slotUrl("MapView")

    // Whatever the overlay shows (the menu, a dialog) covers the screen and takes the keys.
    onWindowChanged: frame.attachKeyboard(window, Overlay.overlay)
    Component.onCompleted: {
        frame.attachKeyboard(window, Overlay.overlay);
        screen.forceActiveFocus();
    }

    Binding {
        target: screen.buttons
        property: "mapMain"
        value: screen.mapMain
    }

    component ViewSlot: Loader {
        property bool inset: false
        onLoaded: {
            if (item.hasOwnProperty("interactive"))
                item.interactive = !inset;
            if (item.hasOwnProperty("compact"))
                item.compact = inset;
            if (item.hasOwnProperty("compassController"))
                item.compassController = screen.frame.compass;
        }
    }

    component OverlaySlot: Loader {
        onLoaded: {
            if (item.hasOwnProperty("compassController"))
                item.compassController = screen.frame.compass;
        }
    }

    ViewSlot {
        id: mainView
        objectName: "mainView"
        anchors.fill: parent
        source: screen.mapMain ? screen.mapUrl : screen.videoUrl
    }

    Item {
        id: inset
        objectName: "inset"
        x: 8
        width: 0.2 * screen.width
        height: 0.25 * screen.height
        y: screen.height - 8 - height
        clip: true

        ViewSlot {
            id: insetView
            objectName: "insetView"
            anchors.fill: parent
            inset: true
            enabled: false
            source: screen.mapMain ? screen.videoUrl : screen.mapUrl
        }
        // The inset's rounded corners: the page colour over what lies outside radius 12.
        Repeater {
            model: 4
            delegate: Item {
                required property int index
                width: 12
                height: 12
                x: index % 2 === 0 ? 0 : inset.width - 12
                y: index < 2 ? 0 : inset.height - 12
                clip: true
                Rectangle {
                    x: index % 2 === 0 ? -12 : -24
                    y: index < 2 ? -12 : -24
                    width: 48
                    height: 48
                    radius: 24
                    color: "transparent"
                    border.width: 12
                    border.color: "#FF0E0E0E"
                }
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: "transparent"
            border.width: 1
            border.color: "#66FFFFFF"
        }
        TapHandler {
            objectName: "insetTap"
            gesturePolicy: TapHandler.DragThreshold
            onTapped: screen.frame.swap()
        }
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.NoButton
            onWheel: wheel => wheel.accepted = true
        }
    }

    OverlaySlot {
        objectName: "compassSlot"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 8
        source: FlightScreen.slotUrl("CompassStrip")
    }
    OverlaySlot {
        objectName: "homeCompassMarkerSlot"
        source: FlightScreen.slotUrl("HomePointCompassMarker")
    }

    CameraControlButtons {
        objectName: "cameraButtons"
        anchors.right: parent.right
        anchors.rightMargin: 12
        y: screen.height / 2 - 120
        buttons: screen.buttons
    }

    DroneFlightButtons {
        objectName: "flightButtons"
        x: 12
        y: screen.height / 2 - 120
        buttons: screen.buttons
    }

    TelemetryWidget {
        objectName: "telemetry"
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        windowWidth: screen.width
        telemetry: screen.telemetry
    }

    PanelButton {
        id: menuButton
        objectName: "menuButton"
        x: 8
        y: 8
        icon: "menu.svg"
        onActivated: menu.popup(menuButton, 0, menuButton.height)
    }
    Menu {
        id: menu
        objectName: "menu"
        Repeater {
            model: screen.frame.menuEntries
            delegate: MenuItem {
                required property var modelData
                objectName: "menu_" + modelData.value
                text: Texts.text[modelData.textKey]
                onTriggered: {
                    const route = screen.frame.routeFor(modelData.value);
                    if (route.length > 0)
                        Navigator.push(route);
                }
            }
        }
    }

    PanelButton {
        objectName: "allTelemetryButton"
        anchors.right: parent.right
        anchors.rightMargin: 8
        y: 8
        icon: "bar_chart.svg"
        open: screen.frame.allTelemetryOpen
        onActivated: screen.frame.toggleAllTelemetry()
    }
    OverlaySlot {
        objectName: "allTelemetryPanelSlot"
        anchors.right: parent.right
        anchors.rightMargin: 8
        y: 71
        active: screen.frame.allTelemetryOpen
        source: FlightScreen.slotUrl("AllTelemetryPanel")
    }
    PanelButton {
        objectName: "terrainButton"
        anchors.right: parent.right
        anchors.rightMargin: 71
        y: 8
        visible: screen.mapMain
        icon: "terrain.svg"
        open: screen.frame.terrainPanelOpen
        onActivated: screen.frame.toggleTerrain()
    }
    OverlaySlot {
        objectName: "terrainPanelSlot"
        anchors.right: parent.right
        anchors.rightMargin: 8
        y: 71
        active: screen.mapMain && screen.frame.terrainPanelOpen
        source: FlightScreen.slotUrl("TerrainManagerPanel")
    }

    PilotNotificationsWidget {
        objectName: "pilotTray"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        tray: screen.tray
    }

    InterfaceBanner {
        objectName: "interfaceSelectionBanner"
        anchors.left: parent.left
        anchors.right: parent.right
        visible: screen.frame.selectionBanner
        message: Texts.text.interfaceSelectionPrompt
        LayoutMirroring.enabled: screen.mirrored
        LayoutMirroring.childrenInherit: true
    }
    InterfaceBanner {
        objectName: "interfaceLostBanner"
        anchors.left: parent.left
        anchors.right: parent.right
        visible: screen.frame.lostBanner
        warningIcon: true
        message: Texts.compose(Texts.text.interfaceNoLongerAvailable, {
            "interfaceName": screen.frame.interfaceAddress
        })
        LayoutMirroring.enabled: screen.mirrored
        LayoutMirroring.childrenInherit: true
    }

    OverlaySlot {
        objectName: "leftJoystickSlot"
        x: 0.2 * screen.width + 16
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        active: screen.frame.virtualGamepad
        source: FlightScreen.slotUrl("LeftJoystick")
    }
    OverlaySlot {
        objectName: "rightJoystickSlot"
        anchors.right: parent.right
        anchors.rightMargin: 0.2 * screen.width + 16
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        active: screen.frame.virtualGamepad
        source: FlightScreen.slotUrl("RightJoystick")
    }

    CameraPositionWidget {
        objectName: "cameraPosition"
        x: 8
        y: screen.height - 0.25 * screen.height - 16 - height
        buttons: screen.buttons
    }

    OverlaySlot {
        objectName: "layerSwitchSlot"
        x: 0.2 * screen.width + 16
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        active: screen.mapMain
        source: FlightScreen.slotUrl("TileLayerSwitchWidget")
    }
}
