import QtQuick
import QtQuick.Controls
import Lumvane.App
import Lumvane.Map

// The flight screen's map: tiles of the chosen layer, then the terrain, go-to, home and drone
// layers bottom to top. Only the full-size map takes input.
Item {
    id: root
    objectName: "mapView"

    property bool interactive: false
    property bool compact: false
    readonly property QtObject state: mapState

    MapViewModel {
        id: mapState
        interactive: root.interactive
        compact: root.compact
        textLanguage: AppState.languageCode
    }

    Component.onDestruction: mapState.dispose()

    TileMapItem {
        id: tileMap
        objectName: "tileMap"
        anchors.fill: parent
        controller: mapState.controller
        interactive: root.interactive
        // The QML tools of Qt 6.4 know no unsigned property type.
        gestures: mapState.gestures // qmllint disable type
        backgroundColor: "#FFE0E0E0"
        focus: root.interactive
        onTapped: (latitude, longitude) => mapState.tap(latitude, longitude)
        onWheelZoomed: zoom => mapState.wheelZoomed(zoom)

        function applyTileLayer() {
            tileMap.useLocalThenNetworkLayer(mapState.tileLayerIdentity, mapState.offlineTemplate,
                                         mapState.networkTemplate);
        }
        Component.onCompleted: applyTileLayer()
        Connections {
            target: mapState
            function onChanged() { tileMap.applyTileLayer(); }
        }
    }

    // One slot per layer, kept across changes so that a change updates the items in place
    // instead of making every layer anew.
    Repeater {
        id: layers
        model: mapState.layers.length

        delegate: Loader {
            id: slot
            required property int index
            readonly property var layerInfo: mapState.layers[index] || ({})
            anchors.fill: parent
            sourceComponent: layerInfo.kind === "markers" ? markerLayer : shapeLayer

            Component {
                id: shapeLayer
                MapShapesItem {
                    map: tileMap
                    kind: slot.layerInfo.kind
                    shapes: slot.layerInfo.items
                }
            }

            Component {
                id: markerLayer
                Item {
                    id: markers
                    readonly property var items: slot.layerInfo.items || []
                    Repeater {
                        model: markers.items.length
                        delegate: MapMarkerView {
                            required property int index
                            info: markers.items[index] || ({})
                            map: tileMap
                            state: mapState
                        }
                    }
                }
            }
        }
    }

    // Kept while the selection stays complete, so a held corner keeps its pointer.
    Repeater {
        model: mapState.corners.length
        delegate: MapMarkerView {
            required property int index
            info: mapState.corners[index] || ({})
            map: tileMap
            state: mapState
        }
    }

    Dialog {
        id: onGroundDialog
        objectName: "onGroundDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        title: Texts.text.warning
        visible: mapState.confirmingGoto
        // The style's header elides its title, and a hidden dialog whose text changes (a language
        // switch) then loops on its implicit width.
        header: Label {
            text: onGroundDialog.title
            font.bold: true
            padding: 12
        }
        onClosed: mapState.answerGotoConfirmation(false)

        Label {
            text: Texts.text.droneOnGroundConfirm
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            width: Math.min(implicitWidth, 360)
        }

        footer: DialogButtonBox {
            Button {
                objectName: "gotoCancel"
                text: Texts.text.cancel
                flat: true
                onClicked: mapState.answerGotoConfirmation(false)
            }
            Button {
                objectName: "gotoProceed"
                text: Texts.text.proceed
                flat: true
                palette.buttonText: "#FF00AA00"
                onClicked: mapState.answerGotoConfirmation(true)
            }
        }
    }
}
