#pragma once

#include <optional>

#include "lumvane/app/page_model/screen_model.h"
#include "lumvane/app/shell/provider_property.h"

namespace lumvane {

// The heading the compass strip turns by: the drone's yaw in degrees, 0 without position data.
class CompassModel : public lumvane::ScreenModel {
  Q_OBJECT
  Q_PROPERTY(double heading READ heading NOTIFY headingChanged)

 public:
  using ScreenModel::ScreenModel;

  [[nodiscard]] double heading() const { return heading_ ? heading_->value() : 0.0; }

 signals:
  void headingChanged();

 protected:
  void attached() override;

 private:
  std::optional<ProviderProperty<double>> heading_;
};

}  // namespace lumvane
