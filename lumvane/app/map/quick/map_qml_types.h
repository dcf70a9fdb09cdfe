#pragma once

// The map's types that its pages make, from the libraries below this one, which have no QML.
// qqml.h declares the resolver QML_FOREIGN befriends, which the models' headers do not bring.
#include <QtQml/qqml.h>
#include <QObject>

#include "lumvane/app/map/map_view_model.h"
#include "lumvane/app/map/terrain_panel_model.h"
#include "lumvane/app/map/tile_layer_switch_model.h"
#include "lumvane/app/map/tile_map/map_camera.h"
#include "lumvane/app/map/tile_map/quick/map_shapes_item.h"
#include "lumvane/app/map/tile_map/quick/tile_map_item.h"

namespace lumvane::mapview {

struct MapViewModelForeign {
  Q_GADGET
  QML_FOREIGN(lumvane::mapview::MapViewModel)
  QML_NAMED_ELEMENT(MapViewModel)
};

struct TerrainPanelModelForeign {
  Q_GADGET
  QML_FOREIGN(lumvane::mapview::TerrainPanelModel)
  QML_NAMED_ELEMENT(TerrainPanelModel)
};

struct TileLayerSwitchModelForeign {
  Q_GADGET
  QML_FOREIGN(lumvane::mapview::TileLayerSwitchModel)
  QML_NAMED_ELEMENT(TileLayerSwitchModel)
};

struct TileMapItemForeign {
  Q_GADGET
  QML_FOREIGN(lumvane::tilemap::TileMapItem)
  QML_NAMED_ELEMENT(TileMapItem)
};

struct MapShapesItemForeign {
  Q_GADGET
  QML_FOREIGN(lumvane::tilemap::MapShapesItem)
  QML_NAMED_ELEMENT(MapShapesItem)
};

struct MapControllerForeign {
  Q_GADGET
  QML_FOREIGN(lumvane::tilemap::MapController)
  QML_NAMED_ELEMENT(MapController)
  QML_UNCREATABLE("owned by a map state")
};

}  // namespace lumvane::mapview
