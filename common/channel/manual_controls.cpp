/*
 * Builds the maps sent over the game-pad channel, one kind for axis values and one for key
 * changes, told apart by their method entry.
 */
#include "common/channel/manual_controls.h"

#include <QString>

namespace common::manual_controls {

// The value is stored as given; nothing here clamps it.
QVariantMap axisEvent(std::int32_t deviceId, std::int32_t axisId, double value) {
  return {{kMethod, QString::fromLatin1(kAxisMethod)},
          {kDeviceId, QVariant::fromValue<qint32>(deviceId)},
          {kAxisId, QVariant::fromValue<qint32>(axisId)},
          {kValue, value}};
}

QVariantMap buttonEvent(std::int32_t deviceId, std::int32_t keyCode, bool pressed) {
  return {{kMethod, QString::fromLatin1(kButtonMethod)},
          {kDeviceId, QVariant::fromValue<qint32>(deviceId)},
          {kKeyCode, QVariant::fromValue<qint32>(keyCode)},
          {kAction, QString::fromLatin1(pressed ? kDown : kUp)}};
}

}  // namespace common::manual_controls
