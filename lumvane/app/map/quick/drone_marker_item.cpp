#include "lumvane/app/map/quick/drone_marker_item.h"

#include <QQmlEngine>

#include "lumvane/app/map/drone_marker.h"
#include "lumvane/app/map/map_view_model.h"
#include "lumvane/app/map/terrain_panel_model.h"
#include "lumvane/app/map/tile_layer_switch_model.h"
#include "lumvane/app/map/tile_map/quick/map_shapes_item.h"
#include "lumvane/app/map/tile_map/quick/tile_map_item.h"

namespace lumvane::mapview {

DroneMarkerItem::DroneMarkerItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  setAcceptedMouseButtons(Qt::NoButton);
}

void DroneMarkerItem::paint(QPainter* painter) { DroneMarkerPainter::paint(*painter, size()); }

void registerMapViewQmlTypes() {
  static const bool registered = [] {
    const char* const uri = "Lumvane.Map";
    qmlRegisterType<tilemap::TileMapItem>(uri, 1, 0, "TileMapItem");
    qmlRegisterType<tilemap::MapShapesItem>(uri, 1, 0, "MapShapesItem");
    qmlRegisterUncreatableType<tilemap::MapController>(uri, 1, 0, "MapController",
                                                       QStringLiteral("owned by a map state"));
    qmlRegisterType<DroneMarkerItem>(uri, 1, 0, "DroneMarkerItem");
    qmlRegisterType<MapViewModel>(uri, 1, 0, "MapViewModel");
    qmlRegisterType<TerrainPanelModel>(uri, 1, 0, "TerrainPanelModel");
    qmlRegisterType<TileLayerSwitchModel>(uri, 1, 0, "TileLayerSwitchModel");
    return true;
  }();
  static_cast<void>(registered);
}

}  // namespace lumvane::mapview
