#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/async/completer.h"
#include "common/async/subscription.h"
#include "common/async/task.h"
#include "hovrin/terrain_sector.h"
#include "lumvane/app/map/drone_marker.h"
#include "lumvane/app/map/tile_map/map_camera.h"
#include "lumvane/app/page_model/screen_model.h"
#include "lumvane/app/providers/terrain_sector_state.h"
#include "lumvane/map_tiles/map_tile_layer_type.h"
#include "lumvane/storage/entities/goto_target_record.h"

namespace lumvane::mapview {

// The map's gestures as flags of the map item: none without input or while a corner is held,
// zooming only while the camera follows the drone, everything but fling and rotation otherwise.
[[nodiscard]] unsigned mapInteractionFlags(bool interactive, bool draggingCorner, bool following);

// The corners of a complete selection in drawing order.
enum class CornerType : int { sw = 0, se = 1, ne = 2, nw = 3 };

// The state of one map view: the drone marker, the layers drawn over the tiles, the camera's
// controller, and what taps, corner drags and wheel zooms do. Each map instance has its own.
class MapViewModel : public lumvane::ScreenModel {
  Q_OBJECT
  Q_PROPERTY(bool interactive READ interactive WRITE setInteractive NOTIFY interactiveChanged)
  Q_PROPERTY(bool compact READ compact WRITE setCompact NOTIFY compactChanged)
  Q_PROPERTY(lumvane::tilemap::MapController* controller READ controller CONSTANT)
  Q_PROPERTY(unsigned gestures READ gestures NOTIFY changed)
  Q_PROPERTY(bool doubleTapZoom READ doubleTapZoom NOTIFY changed)
  // Bottom to top, each a {kind: "polygons" | "polylines" | "markers", items: [...]} map.
  Q_PROPERTY(QVariantList layers READ layers NOTIFY changed)
  // The four draggable corners of a complete selection, or none. Apart from the layers so that
  // their items outlive the rebuilds a drag causes and keep the pointer.
  Q_PROPERTY(QVariantList corners READ corners NOTIFY changed)
  Q_PROPERTY(QString tileLayerIdentity READ tileLayerIdentity NOTIFY changed)
  Q_PROPERTY(QString offlineTemplate READ offlineTemplate NOTIFY changed)
  Q_PROPERTY(QString networkTemplate READ networkTemplate NOTIFY changed)
  Q_PROPERTY(bool confirmingGoto READ confirmingGoto NOTIFY confirmingGotoChanged)

 public:
  static constexpr double kDefaultLatitude = 25.2048;
  static constexpr double kDefaultLongitude = 55.2708;
  static constexpr double kInitialZoom = 17;
  static constexpr double kMinZoom = 8;
  static constexpr double kMaxZoom = 17;

  explicit MapViewModel(QObject* parent = nullptr);
  ~MapViewModel() override;

  [[nodiscard]] bool interactive() const noexcept { return interactive_; }
  void setInteractive(bool interactive);
  [[nodiscard]] bool compact() const noexcept { return compact_; }
  void setCompact(bool compact);
  [[nodiscard]] tilemap::MapController* controller() noexcept { return &controller_; }
  [[nodiscard]] unsigned gestures() const;
  [[nodiscard]] bool doubleTapZoom() const;
  [[nodiscard]] const QVariantList& layers() const noexcept { return layers_; }
  [[nodiscard]] const QVariantList& corners() const noexcept { return corners_; }
  [[nodiscard]] QString tileLayerIdentity() const;
  [[nodiscard]] QString offlineTemplate() const { return QString::fromStdString(offline_); }
  [[nodiscard]] QString networkTemplate() const;
  [[nodiscard]] bool confirmingGoto() const noexcept { return confirm_.has_value(); }

  [[nodiscard]] bool following() const;
  [[nodiscard]] bool draggingCorner() const noexcept { return draggingCorner_; }
  [[nodiscard]] const DroneMarkerAnimator& marker() const noexcept { return *marker_; }
  // How many times the layers were rebuilt.
  [[nodiscard]] int builds() const noexcept { return builds_; }

  Q_INVOKABLE void tap(double latitude, double longitude);
  // The answer of the on-ground dialog; a dismissal is false.
  Q_INVOKABLE void answerGotoConfirmation(bool proceed);
  Q_INVOKABLE void pressCorner();
  Q_INVOKABLE void releaseCorner();
  // A held corner moved by (dx, dy) screen pixels.
  Q_INVOKABLE void dragCorner(int corner, double dx, double dy);
  Q_INVOKABLE void wheelZoomed(double zoom);
  // Stops the marker's timer; the view calls it as it goes.
  Q_INVOKABLE void dispose();

 signals:
  void interactiveChanged();
  void compactChanged();
  void changed();
  void confirmingGotoChanged();

 protected:
  void attached() override;

 private:
  struct Inputs;

  void listenToPanel();
  void build();
  void rebuild();
  void setCornerDragging(bool dragging);
  void handleTerrainCornerTap(const TerrainSelection& selection, LatLng point);
  common::Task<void> handleGotoTap(LatLng point, std::vector<hovrin::TerrainSector> sectors);
  [[nodiscard]] bool online() const;
  [[nodiscard]] std::vector<hovrin::TerrainSector> sectors() const;
  [[nodiscard]] QVariantList buildLayers();

  bool interactive_ = false;
  bool compact_ = false;
  bool draggingCorner_ = false;
  bool attached_ = false;
  tilemap::MapController controller_;
  std::unique_ptr<DroneMarkerAnimator> marker_;
  DronePositionRecord record_;
  std::vector<hovrin::TerrainSector> builtSectors_;
  std::optional<TerrainSelection> builtSelection_;
  MapTileLayerType layer_ = kDefaultMapTileLayer;
  std::string offline_;
  QVariantList layers_;
  QVariantList corners_;
  int builds_ = 0;
  std::optional<common::Completer<bool>> confirm_;
  std::vector<common::Subscription> watches_;
  std::vector<common::Subscription> panelWatches_;
};

}  // namespace lumvane::mapview
