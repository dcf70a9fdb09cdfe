#pragma once

// The panel's models, from the library below this one, which has no QML; its pages make them.
// qqml.h declares the resolver QML_FOREIGN befriends, which the models' headers do not bring.
#include <QtQml/qqml.h>
#include <QObject>

#include "lumvane/app/telemetry/section_tile_model.h"
#include "lumvane/app/telemetry/telemetry_section_model.h"

namespace lumvane::telemetry {

struct SectionTileModelForeign {
  Q_GADGET
  QML_FOREIGN(lumvane::telemetry::SectionTileModel)
  QML_NAMED_ELEMENT(SectionTileModel)
};

struct TelemetrySectionModelForeign {
  Q_GADGET
  QML_FOREIGN(lumvane::telemetry::TelemetrySectionModel)
  QML_NAMED_ELEMENT(TelemetrySectionModel)
};

}  // namespace lumvane::telemetry
