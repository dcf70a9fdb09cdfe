#pragma once

#include <optional>
#include <utility>

#include "lumvane/app/page_model/screen_model.h"
#include "lumvane/app/shell/provider_property.h"

namespace lumvane {

// The attitude the horizon shows: pitch and roll in degrees, 0 and 0 without position data.
// Notifies only when one of them changes; a not-a-number value counts as changed every time.
class ArtificialHorizonModel : public lumvane::ScreenModel {
  Q_OBJECT
  Q_PROPERTY(double pitch READ pitch NOTIFY attitudeChanged)
  Q_PROPERTY(double roll READ roll NOTIFY attitudeChanged)

 public:
  using ScreenModel::ScreenModel;

  [[nodiscard]] double pitch() const { return attitude_ ? attitude_->value().first : 0.0; }
  [[nodiscard]] double roll() const { return attitude_ ? attitude_->value().second : 0.0; }

 signals:
  void attitudeChanged();

 protected:
  void attached() override;

 private:
  std::optional<ProviderProperty<std::pair<double, double>>> attitude_;
};

}  // namespace lumvane
