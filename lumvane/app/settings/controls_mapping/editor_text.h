#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include "common/async/task.h"

namespace lumvane {

// What the settings editors let into their fields, and how they read them back.

// Digits only; every other character is dropped.
[[nodiscard]] QString keepDigits(const QString& text);
// The leading "-?\d*" of the text.
[[nodiscard]] QString keepLeadingSignedInteger(const QString& text);
// The leading "\d*\.?\d*" of the text.
[[nodiscard]] QString keepLeadingDecimal(const QString& text);
// Digits, "." and ","; every other character is dropped.
[[nodiscard]] QString keepDecimalCharacters(const QString& text);

// The whole text as a signed 64-bit decimal integer; none for "", "-" or out of range.
[[nodiscard]] std::optional<std::int64_t> parseInteger(const QString& text);
// The whole text as a finite decimal number above 0 (".5" and "5." read as 0.5 and 5.0); none
// otherwise, also for a text too long to stay finite.
[[nodiscard]] std::optional<double> parsePositiveDecimal(const QString& text);

// Holds saves that an editor started and no longer waits for, so that closing the editor never
// cuts a write short.
[[nodiscard]] common::TaskScope& detachedSettingsWrites();

}  // namespace lumvane
