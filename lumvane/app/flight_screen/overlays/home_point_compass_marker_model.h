#pragma once

#include <QPointer>
#include <QString>

#include <optional>
#include <utility>

#include "common/async/subscription.h"
#include "lumvane/app/flight_screen/compass_controller.h"
#include "lumvane/app/page_model/screen_model.h"
#include "lumvane/app/shell/provider_property.h"
#include "lumvane/geo/geo.h"

namespace lumvane {

// Keeps the home point's marker in the flight screen's compass: its bearing from the drone and
// the distance as its badge text, while both points are known; removed otherwise. Draws nothing.
// A drone move republishes only when the bearing turns by 1 degree or the text changes; a new
// home point, a new controller and the first frame always republish.
class HomePointCompassMarkerModel : public lumvane::ScreenModel {
  Q_OBJECT
  Q_PROPERTY(QObject* compassController READ compassController WRITE setCompassController NOTIFY
                 compassControllerChanged)

 public:
  using ScreenModel::ScreenModel;

  [[nodiscard]] QObject* compassController() const { return controller_; }
  void setCompassController(QObject* controller);

  void _syncCompassMarker(bool force = false);
  // Whether a new drone point replaces the last one: a loss when one was known, a first point,
  // or a move of 0.75 m or more (a distance that rounds to a whole metre).
  [[nodiscard]] bool _shouldAcceptDronePoint(const std::optional<geo::LatLng>& point) const;

 signals:
  void compassControllerChanged();

 protected:
  void attached() override;

 private:
  using DegreesPair = std::pair<std::optional<double>, std::optional<double>>;

  void syncAfterFrame();

  QPointer<CompassController> controller_;
  std::optional<geo::LatLng> homePoint_;
  std::optional<geo::LatLng> dronePoint_;
  std::optional<double> lastBearing_;
  std::optional<QString> lastDistanceText_;
  bool markerShown_ = false;
  bool attached_ = false;
  common::Subscription homeSubscription_;
  std::optional<ProviderProperty<DegreesPair>> dronePosition_;
};

}  // namespace lumvane
