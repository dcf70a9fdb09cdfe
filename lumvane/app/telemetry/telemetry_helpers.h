#pragma once

#include <QString>

namespace lumvane::telemetry {

// Status colours of the panel's dots and card borders, as QML colour texts (#AARRGGBB).
// Green: online, linked, active, ready, calibrated, no warning.
inline const QString kStatusGreen = QStringLiteral("#FF00AA44");
// Red: offline, no link, inactive, not calibrated.
inline const QString kStatusRed = QStringLiteral("#FFFF4444");
// Amber: warning, not ready.
inline const QString kStatusAmber = QStringLiteral("#FFFFAA00");

[[nodiscard]] inline const QString& greenOrRed(bool green) {
  return green ? kStatusGreen : kStatusRed;
}

}  // namespace lumvane::telemetry
