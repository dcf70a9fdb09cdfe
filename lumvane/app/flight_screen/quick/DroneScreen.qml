import QtQuick
import QtQuick.Controls
import Lumvane.App
import Lumvane.Flight

// The flight screen: video and map, one main and one in the inset, with the overlays stacked
// on them at fixed anchors. Arabic mirrors the rows inside the overlays, not the anchors.
FocusScope {
    id: screen
    objectName: "droneScreen"
    focus: true
    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true

    readonly property DroneScreenModel frame: FlightScreen.droneScreen(screen)
    readonly property FlightButtonsModel buttons: FlightScreen.flightButtons(screen)
    readonly property TelemetryReadoutModel telemetry: FlightScreen.telemetry(screen)
    readonly property PilotTrayModel tray: FlightScreen.pilotTray(screen)
    readonly property bool mapMain: frame.mapMain
    readonly property bool mirrored: AppState.rightToLeft
    readonly property url videoUrl: FlightScreen.slotUrl("VideoView")
    readonly property url mapUrl: FlightScreen.slotUrl("MapView")

    Component.onCompleted: {
        frame.attachKeyboard(screen);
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

    // The panels open beside the camera buttons and end above the read-out, so neither is
    // covered while they are open.
    readonly property real panelRightMargin: 12 + cameraButtons.width + 8
    readonly property real panelTop: 71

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

        // Drawn through a rounded mask, so the corners show what lies under the inset. The
        // software renderer runs no shader effects: there the corners stay square.
        Item {
            anchors.fill: parent
            layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
            layer.effect: InsetCornerMask {
                maskSource: insetMask
            }

            ViewSlot {
                id: insetView
                objectName: "insetView"
                anchors.fill: parent
                inset: true
                enabled: false
                source: screen.mapMain ? screen.videoUrl : screen.mapUrl
            }
        }
        Rectangle {
            id: insetMask
            anchors.fill: parent
            radius: 12
            visible: false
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
        id: compassSlot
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
        id: cameraButtons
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
        id: readout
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
        id: allTelemetryPanelSlot
        objectName: "allTelemetryPanelSlot"
        anchors.right: parent.right
        anchors.rightMargin: screen.panelRightMargin
        y: screen.panelTop
        active: screen.frame.allTelemetryOpen
        source: FlightScreen.slotUrl("AllTelemetryPanel")
    }
    Binding {
        target: allTelemetryPanelSlot.item
        when: allTelemetryPanelSlot.item && allTelemetryPanelSlot.item.hasOwnProperty("maxHeight")
        property: "maxHeight"
        value: readout.y - 8 - screen.panelTop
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
        anchors.rightMargin: screen.panelRightMargin
        y: screen.panelTop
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

    // Under the compass strip, between the menu button and the panels: the top row stays
    // readable and tappable while a banner is shown.
    component BannerPlace: InterfaceBanner {
        x: 8 + menuButton.width + 8
        y: compassSlot.y + compassSlot.height + 8
        width: screen.width - x - screen.panelRightMargin - 340 - 8
        LayoutMirroring.enabled: screen.mirrored
        LayoutMirroring.childrenInherit: true
    }
    BannerPlace {
        objectName: "interfaceSelectionBanner"
        visible: screen.frame.selectionBanner
        message: Texts.text.interfaceSelectionPrompt
    }
    BannerPlace {
        objectName: "interfaceLostBanner"
        visible: screen.frame.lostBanner
        warningIcon: true
        message: Texts.compose(Texts.text.interfaceNoLongerAvailable, {
            "interfaceName": screen.frame.interfaceAddress
        })
    }

    // Above the layer switch while it is shown.
    OverlaySlot {
        objectName: "leftJoystickSlot"
        x: 0.2 * screen.width + 16
        anchors.bottom: parent.bottom
        anchors.bottomMargin: layerSwitch.active ? 8 + layerSwitch.height + 8 : 8
        active: screen.frame.virtualGamepad
        source: FlightScreen.slotUrl("LeftJoystick")
    }
    // Beside the read-out, not over its figures; on whole pixels, as the sticks read touches
    // from their centre.
    OverlaySlot {
        objectName: "rightJoystickSlot"
        x: Math.floor(readout.x) - 16 - width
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
        id: layerSwitch
        objectName: "layerSwitchSlot"
        x: 0.2 * screen.width + 16
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        active: screen.mapMain
        source: FlightScreen.slotUrl("TileLayerSwitchWidget")
    }
}
