/*
 * Turns the station's state into map layers and the operator's input into changes of that state.
 * Provider listeners pass positions to the marker animator and ask for rebuilds; each build reads
 * the providers afresh, makes the whole list of layers and then signals the change. Taps are
 * judged against the sectors and selection kept from the last build, so they match what that build
 * put on the map. Nothing is built before attached() has run, and dispose() stops the animator and
 * drops the listeners.
 */
#include "lumvane/app/map/map_view_model.h"

#include <QRectF>

#include <array>
#include <cmath>
#include <utility>

#include "lumvane/app/map/map_geometry.h"
#include "lumvane/app/map/terrain_layers.h"
#include "lumvane/app/map/tile_map/map_camera.h"
#include "lumvane/app/map/tile_map/map_gesture.h"
#include "lumvane/app/providers/goto_providers.h"
#include "lumvane/app/providers/settings_providers.h"
#include "lumvane/app/providers/station_services_provider.h"
#include "lumvane/app/providers/vehicle_position_data.h"
#include "lumvane/app/providers/vehicle_state_providers.h"
#include "lumvane/geo/geo.h"
#include "lumvane/map_tiles/map_tile_cache_service.h"
#include "lumvane/notices/user_error_bus.h"
#include "lumvane/terrain/terrain_cache_service.h"

namespace lumvane::mapview {
namespace {

using tilemap::MapGesture;
using tilemap::MapMarker;
using tilemap::MapPolygon;

constexpr double kFocusPadding = 32;
// Negative is up, since screen y grows downwards: labels stand 28 above their point.
constexpr double kLabelLift = -28;
constexpr double kGotoLabelMinMeters = 5;
constexpr double kHomeLabelMinMeters = 1000;
constexpr QRgb kGotoColour = 0xFF66FF00;
constexpr QRgb kHomeColour = 0xFFFFAA00;
constexpr QSizeF kGotoTargetSize(24, 24);
constexpr QSizeF kDroneSize(40, 40);

// No data gives the default record, with heading 0 and no coordinates.
DronePositionRecord recordOf(const std::optional<VehiclePositionData>& data) {
  if (!data) {
    return {};
  }
  return {data->headingDeg, data->latDeg, data->lonDeg};
}

QVariantMap layer(const QString& kind, QVariantList items) {
  return {{QStringLiteral("kind"), kind}, {QStringLiteral("items"), std::move(items)}};
}

template <typename T>
QVariantList variants(const std::vector<T>& shapes) {
  QVariantList list;
  for (const T& shape : shapes) {
    list.append(tilemap::toVariant(shape));
  }
  return list;
}

MapMarker label(LatLng point, QSizeF size, QString text, QRgb colour = 0xFFFFFFFF) {
  MapMarker marker = tilemap::makeMarker(QStringLiteral("label"), point, size, colour);
  marker.offset = QPointF(0, kLabelLift);
  marker.text = std::move(text);
  return marker;
}

// A marker's screen rectangle relative to its point.
QRectF boxAround(QSizeF size, QPointF offset = {}) {
  // A 24 by 24 box without an offset spans -12 to 12 on both axes.
  return {offset - QPointF(size.width(), size.height()) / 2, size};
}

// The target's height above the terrain there, or above sea level while that terrain is not in
// memory.
QString targetHeightText(const GotoTargetRecord& target, const TerrainCacheService* terrain) {
  const std::optional<double> ground =
      terrain != nullptr ? terrain->getCachedElevation(target.latitude, target.longitude)
                         : std::nullopt;
  if (!ground) {
    return QString::number(std::lround(target.altitude)) + QStringLiteral(" m AMSL");
  }
  // Rounded after the subtraction: a target at 150 over ground at 112.4 is 37.6, shown as 38 m
  // GND.
  return QString::number(std::lround(target.altitude - *ground)) + QStringLiteral(" m GND");
}

LatLng cornerLatLng(const TerrainBounds& bounds, CornerType corner) {
  switch (corner) {
    case CornerType::sw:
      return {bounds.south, bounds.west};
    case CornerType::se:
      return {bounds.south, bounds.east};
    case CornerType::ne:
      return {bounds.north, bounds.east};
    // Leaves the switch for the return below it, so the function returns a corner on every path.
    case CornerType::nw:
      break;
  }
  return {bounds.north, bounds.west};
}

}  // namespace

// Dragging a corner turns all map gestures off, so the map does not move under the corner. While
// following, only the zooms remain, because the camera is put back on the drone as the marker
// moves.
unsigned mapInteractionFlags(bool interactive, bool draggingCorner, bool following) {
  if (!interactive || draggingCorner) {
    return static_cast<unsigned>(MapGesture::none);
  }
  if (following) {
    return MapGesture::pinchZoom | MapGesture::wheelZoom;
  }
  return MapGesture::drag | MapGesture::pinchMove | MapGesture::pinchZoom |
         MapGesture::doubleTapZoom | MapGesture::doubleTapDragZoom | MapGesture::wheelZoom;
}

// The animator takes compact_ and a reference to controller_ here, so both have to be declared
// before marker_. The hooks capture this, which ties the animator to the life of the view model.
MapViewModel::MapViewModel(QObject* parent)
    : ScreenModel(parent),
      controller_(tilemap::MapCamera({kDefaultLatitude, kDefaultLongitude}, kInitialZoom, kMinZoom,
                                     kMaxZoom)),
      marker_(std::make_unique<DroneMarkerAnimator>(
          compact_, controller_,
          DroneMarkerAnimator::Hooks{.online = [this] { return online(); },
                                     .rebuild = [this] { rebuild(); }})) {}

MapViewModel::~MapViewModel() { dispose(); }

// May run more than once, as the destructor calls it again: the animator is merely stopped once
// more and the lists are already empty.
void MapViewModel::dispose() {
  marker_->dispose();
  watches_.clear();
  panelWatches_.clear();
}

void MapViewModel::setInteractive(bool interactive) {
  if (interactive == interactive_) {
    return;
  }
  interactive_ = interactive;
  emit interactiveChanged();
  // Before attaching, only the flag is kept; attached() then subscribes to the panel according to
  // it.
  if (attached_) {
    listenToPanel();
    rebuild();
  }
}

void MapViewModel::setCompact(bool compact) {
  if (compact == compact_) {
    return;
  }
  compact_ = compact;
  marker_->setCompact(compact);
  emit compactChanged();
}

// The attached check comes first, so the container is not asked for before it is there. A provider
// without a value counts as offline.
bool MapViewModel::online() const {
  return attached_ && container().read(droneOnlineProvider).dataOnly().value_or(false);
}

// Being allowed to follow is not enough: the drone must also be online and have a known point,
// otherwise the operator keeps the full set of gestures.
bool MapViewModel::following() const {
  return marker_->followDrone() && online() && marker_->dronePoint().has_value();
}

unsigned MapViewModel::gestures() const {
  return mapInteractionFlags(interactive_, draggingCorner_, following());
}

bool MapViewModel::doubleTapZoom() const {
  return (gestures() & static_cast<unsigned>(MapGesture::doubleTapZoom)) != 0;
}

// Holds both the layer type and the offline template, so a change of either gives a new identity.
QString MapViewModel::tileLayerIdentity() const {
  const char* name = layer_ == MapTileLayerType::satellite ? "satellite" : "openStreetMap";
  return QStringLiteral("local-first-%1-%2").arg(QLatin1String(name), offlineTemplate());
}

QString MapViewModel::networkTemplate() const {
  return QString::fromStdString(mapTileNetworkTemplate(layer_));
}

std::vector<hovrin::TerrainSector> MapViewModel::sectors() const {
  return container()
      .read(terrainSectorsProvider)
      .dataOnly()
      .value_or(std::vector<hovrin::TerrainSector>{});
}

void MapViewModel::attached() {
  attached_ = true;
  common::ProviderContainer& c = container();
  // The values are ignored because a build reads the providers itself.
  const auto onChange = [this](const auto&, const auto&) { rebuild(); };
  // This listener asks for no rebuild of its own: the animator does so through its hook when the
  // marker moves or turns.
  watches_.push_back(c.listen(vehiclePositionDataProvider,
                              [this](const auto&, const std::optional<VehiclePositionData>& next) {
                                const DronePositionRecord record = recordOf(next);
                                if (record == record_) {
                                  return;
                                }
                                record_ = record;
                                marker_->handleDronePositionUpdate(record);
                              }));
  watches_.push_back(c.listen(terrainSectorsProvider, onChange));
  watches_.push_back(c.listen(terrainSelectionProvider, onChange));
  watches_.push_back(c.listen(terrainSelectedSectorIdProvider, onChange));
  watches_.push_back(c.listen(gotoTargetProvider, onChange));
  watches_.push_back(c.listen(droneOnlineProvider, [this](const auto& before, const auto& now) {
    // Only the step from offline to online recentres. Without the check on the earlier value, each
    // further online report could pull the camera back to the drone.
    if (!before.dataOnly().value_or(false) && now.dataOnly().value_or(false)) {
      marker_->handleDroneOnline();
    }
    rebuild();
  }));
  watches_.push_back(c.listen(mapTileLayerProvider, onChange));
  watches_.push_back(c.listen(homePointProvider, onChange));
  listenToPanel();
  // Also seeds the comparison in the position listener, so a later message with the same heading
  // and position is dropped there.
  record_ = recordOf(c.read(vehiclePositionDataProvider));
  // Has to come before the camera is placed below, which needs the point set here.
  marker_->ensureInitialDronePosition(record_);
  // The first build centres the camera on the drone when it is known; later builds never move it.
  if (const auto point = marker_->dronePoint()) {
    controller_.moveTo(*point, kInitialZoom);
  }
  build();
}

void MapViewModel::listenToPanel() {
  // Cleared first, so a second call replaces the two listeners instead of doubling them, and a map
  // that is no longer interactive ends up with none.
  panelWatches_.clear();
  if (!interactive_ || !attached_) {
    return;
  }
  common::ProviderContainer& c = container();
  panelWatches_.push_back(c.listen(terrainPanelOpenProvider, [this](bool, bool open) {
    // An open panel frees the camera from the drone, which also gives the operator the drag
    // gestures back; closing it resumes following.
    marker_->setFollowDrone(!open);
    if (!open) {
      const auto position = marker_->latest() ? marker_->latest() : marker_->displayed();
      if (position) {
        // Without this animateDroneTo would return early, as the latest position is normally the
        // target already.
        marker_->clearTarget();
        marker_->animateDroneTo(*position);
      }
    }
    rebuild();
  }));
  panelWatches_.push_back(c.listen(
      terrainFocusSectorProvider, [this](const std::optional<hovrin::TerrainSector>&,
                                         const std::optional<hovrin::TerrainSector>& sector) {
        if (!sector) {
          return;
        }
        controller_.fitBounds({sector->southLat, sector->westLon},
                              {sector->northLat, sector->eastLon}, kFocusPadding);
        // Handed back once the camera has moved; a change to no sector ends at the check above.
        container().notifier(terrainFocusSectorProvider).consume();
      }));
}

void MapViewModel::rebuild() {
  if (attached_) {
    build();
  }
}

void MapViewModel::build() {
  common::ProviderContainer& c = container();
  // Kept as members because tap() tests against these copies rather than the current provider
  // values.
  builtSectors_ = sectors();
  builtSelection_ = c.read(terrainSelectionProvider);
  layer_ = c.read(mapTileLayerProvider);
  const MapTileCacheService* const tiles = stationService(c, &StationServices::mapTileCacheService);
  offline_ = tiles != nullptr ? tiles->offlineUrlTemplateFor(layer_) : std::string();
  layers_ = buildLayers();
  ++builds_;
  // Sent last, so whoever reads the model on this signal finds sectors, selection, tiles and
  // layers of the same build.
  emit changed();
}

QVariantList MapViewModel::buildLayers() {
  common::ProviderContainer& c = container();
  QVariantList layers;
  // Filled again only when the selection has bounds; otherwise handles of an earlier selection
  // would remain.
  corners_.clear();
  const auto dronePoint = marker_->dronePoint();
  const auto home = c.read(homePointProvider);
  if (!builtSectors_.empty()) {
    const auto selectedId = c.read(terrainSelectedSectorIdProvider);
    std::vector<MapPolygon> polygons;
    for (const hovrin::TerrainSector& sector : builtSectors_) {
      const auto shapes = sectorTilePolygons(sector, selectedId && *selectedId == sector.id);
      polygons.insert(polygons.end(), shapes.begin(), shapes.end());
    }
    layers.append(layer(QStringLiteral("polygons"), variants(polygons)));
  }
  if (builtSelection_ && builtSelection_->firstCorner) {
    // Without bounds there is just the first corner to show, as a plain marker that cannot be
    // dragged.
    const auto bounds = builtSelection_->bounds();
    if (!bounds) {
      layers.append(
          layer(QStringLiteral("markers"), variants(cornerMarker(*builtSelection_->firstCorner))));
    } else {
      std::vector<MapMarker> corners;
      for (const CornerType corner :
           {CornerType::sw, CornerType::se, CornerType::ne, CornerType::nw}) {
        MapMarker marker =
            tilemap::makeMarker(QStringLiteral("draggableCorner"), cornerLatLng(*bounds, corner),
                                QSizeF(28, 28), 0xFFFF8800);
        // The corner as a number, the form in which dragCorner takes it.
        marker.tag = static_cast<int>(corner);
        corners.push_back(marker);
      }
      // The handles are kept out of the returned layers and offered separately.
      corners_ = variants(corners);
      layers.append(
          layer(QStringLiteral("polygons"), variants(selectionTilePolygons(*builtSelection_))));
      layers.append(layer(QStringLiteral("markers"),
                          variants(selectionTileDistanceMarkers(*builtSelection_))));
    }
  }
  // Without a known drone point the target is left out altogether, not only its line.
  if (const auto target = c.read(gotoTargetProvider); target && dronePoint) {
    const LatLng point = target->point();
    layers.append(layer(
        QStringLiteral("polylines"),
        variants(std::vector{tilemap::dashedLine({*dronePoint, point}, kGotoColour, 4, 14, 8)})));
    std::vector<MapMarker> markers{
        tilemap::makeMarker(QStringLiteral("gotoTarget"), point, kGotoTargetSize, kGotoColour)};
    const double distance = geo::distanceMeters(*dronePoint, point);
    // At 5 m or less neither label is made, only the line and the target marker.
    if (distance > kGotoLabelMinMeters) {
      MapMarker height = label(
          point, QSizeF(100, 26),
          targetHeightText(*target, stationService(c, &StationServices::terrainCacheService)));
      // Above the midpoint, unless the line is short enough on screen there for the label to
      // cover the target, its height or the drone: then beside the line, clear of all three.
      MapMarker distanceLabel = label(pointBetween(*dronePoint, point), QSizeF(90, 26),
                                      QString::fromStdString(geo::formatDistance(distance)));
      // Points from the drone to the target, so the target's boxes are the far ones below and the
      // drone's box the near one.
      const QPointF direction = tilemap::project(point, 0) - tilemap::project(*dronePoint, 0);
      const std::array atTarget{boxAround(kGotoTargetSize), boxAround(height.size, height.offset)};
      const std::array atDrone{boxAround(kDroneSize)};
      // For a level line the height label decides: the half widths 45 and 50 make 95, so the
      // distance label goes aside while the line is under 190 long on screen. With a direction of
      // 0.01 at zoom 0 that is below log2(19000), about zoom 14.2.
      distanceLabel.asideBelowZoom = zoomBelowWhichCovers(
          direction, boxAround(distanceLabel.size, distanceLabel.offset), atTarget, atDrone);
      const std::array keepClear{atTarget[0], atTarget[1], atDrone[0]};
      // For the same level line the drone reaches furthest down, 20 from its centre; with the gap
      // of 4 and half the label's height, 13, the label's centre lies 37 below the line.
      distanceLabel.asideOffset = offsetBesideLine(direction, distanceLabel.size, keepClear);
      markers.push_back(std::move(height));
      markers.push_back(std::move(distanceLabel));
    }
    layers.append(layer(QStringLiteral("markers"), variants(markers)));
  }
  // Home is marked even without a drone point; the line and the distance label need both ends.
  if (home) {
    if (dronePoint) {
      layers.append(layer(
          QStringLiteral("polylines"),
          variants(std::vector{tilemap::dashedLine({*dronePoint, *home}, kHomeColour, 3, 10, 6)})));
    }
    std::vector<MapMarker> markers{
        tilemap::makeMarker(QStringLiteral("home"), *home, QSizeF(32, 32), kHomeColour)};
    if (dronePoint) {
      const double distance = geo::distanceMeters(*home, *dronePoint);
      if (distance > kHomeLabelMinMeters) {
        markers.push_back(label(pointBetween(*dronePoint, *home), QSizeF(90, 26),
                                QString::fromStdString(geo::formatDistance(distance)),
                                kHomeColour));
      }
    }
    layers.append(layer(QStringLiteral("markers"), variants(markers)));
  }
  if (dronePoint) {
    MapMarker drone = tilemap::makeMarker(QStringLiteral("drone"), *dronePoint, kDroneSize);
    // The chevron points straight up when unturned, so the heading in degrees serves as its
    // rotation.
    drone.rotation = marker_->headingDeg();
    layers.append(layer(QStringLiteral("markers"), variants(std::vector{drone})));
  }
  return layers;
}

// One tap has one meaning, chosen in this order: a terrain selection in progress takes it first,
// then goto mode, and only then does it select or clear a sector.
void MapViewModel::tap(double latitude, double longitude) {
  if (!interactive_ || !attached_) {
    return;
  }
  const LatLng point{latitude, longitude};
  if (builtSelection_) {
    handleTerrainCornerTap(*builtSelection_, point);
    return;
  }
  common::ProviderContainer& c = container();
  if (c.read(gotoModeActiveProvider)) {
    scope().spawn(handleGotoTap(point, builtSectors_));
    return;
  }
  auto& selected = c.notifier(terrainSelectedSectorIdProvider);
  for (const hovrin::TerrainSector& sector : builtSectors_) {
    if (sectorContains(sector, point)) {
      // With the panel closed, a tap on a sector leaves the loop and clears the selection, just as
      // a tap outside does.
      if (c.read(terrainPanelOpenProvider)) {
        selected.select(sector.id);
        return;
      }
      break;
    }
  }
  selected.clear();
}

// Fills the first free corner; once both are set a tap changes nothing, and the corners move by
// dragging.
void MapViewModel::handleTerrainCornerTap(const TerrainSelection& selection, LatLng point) {
  auto& notifier = container().notifier(terrainSelectionProvider);
  if (!selection.firstCorner) {
    notifier.setFirstCorner(point);
  } else if (!selection.secondCorner) {
    notifier.setSecondCorner(point);
  }
}

// Point and sectors are taken by value, because the task may wait on the dialog while rebuilds
// replace builtSectors_. The checks run in order and the first that fails reports its error and
// ends the task, so a tap gives at most one of these two messages.
common::Task<void> MapViewModel::handleGotoTap(LatLng point,
                                               std::vector<hovrin::TerrainSector> sectors) {
  bool inside = false;
  for (const hovrin::TerrainSector& sector : sectors) {
    inside = inside || sectorContains(sector, point);
  }
  if (!inside) {
    reportUserErrorStr(texts().gotoFailedNoTerrain().toStdString());
    co_return;
  }
  common::ProviderContainer& c = container();
  if (!c.read(vehicleArmedStatusProvider)) {
    reportUserErrorStr(texts().gotoFailedNotArmed().toStdString());
    co_return;
  }
  // Only a drone on the ground needs the operator's consent; in the air the goto starts at once.
  if (c.read(vehicleOnGroundStatusProvider)) {
    // A dialog still open for an earlier tap counts as cancelled.
    answerGotoConfirmation(false);
    confirm_.emplace();
    // A copy, because answerGotoConfirmation empties confirm_ before it completes the answer,
    // while this task still waits on it.
    const common::Completer<bool> answer = *confirm_;
    emit confirmingGotoChanged();
    const bool proceed = co_await answer;
    if (!proceed) {
      co_return;
    }
  }
  co_await executeGoto(container(), point);
}

void MapViewModel::answerGotoConfirmation(bool proceed) {
  if (!confirm_) {
    return;
  }
  // Copied and cleared before completing: the waiting task may go on from complete(), and by then
  // confirm_ must already be free for a new dialog. A call with no dialog open does nothing.
  const common::Completer<bool> answer = *confirm_;
  confirm_.reset();
  emit confirmingGotoChanged();
  answer.complete(proceed);
}

void MapViewModel::setCornerDragging(bool dragging) {
  // A repeated press or release causes no further rebuild.
  if (dragging == draggingCorner_) {
    return;
  }
  draggingCorner_ = dragging;
  rebuild();
}

void MapViewModel::pressCorner() { setCornerDragging(true); }

void MapViewModel::releaseCorner() { setCornerDragging(false); }

void MapViewModel::dragCorner(int corner, double dx, double dy) {
  // The number is cast to CornerType below, so anything outside the four corners is refused here.
  if (!attached_ || corner < 0 || corner > 3) {
    return;
  }
  const auto selection = container().read(terrainSelectionProvider);
  const auto bounds = selection ? selection->bounds() : std::nullopt;
  if (!bounds) {
    return;
  }
  const auto type = static_cast<CornerType>(corner);
  // The move is made in screen space and turned back into coordinates, so a drag of 10 shifts the
  // corner by 10 on screen at any zoom. The offsets are added to where the corner stands now, not
  // to where it was pressed.
  const QPointF screen = controller_.latLngToScreen(cornerLatLng(*bounds, type)) + QPointF(dx, dy);
  const LatLng moved = controller_.screenToLatLng(screen);
  // A corner owns two edges and the opposite corner stays put: dragging se changes south and east
  // and keeps north and west.
  TerrainBounds next = *bounds;
  const bool south = type == CornerType::sw || type == CornerType::se;
  const bool west = type == CornerType::sw || type == CornerType::nw;
  (south ? next.south : next.north) = moved.latitude;
  (west ? next.west : next.east) = moved.longitude;
  container()
      .notifier(terrainSelectionProvider)
      .setBounds(next.south, next.west, next.north, next.east);
}

void MapViewModel::wheelZoomed(double zoom) {
  // While following, the new zoom is applied with the camera centred on the drone; otherwise the
  // wheel's own result stands.
  if (following() && marker_->displayed()) {
    marker_->recenterMapOnDisplayedDrone(zoom);
  }
}

}  // namespace lumvane::mapview

#include "moc_map_view_model.cpp"
