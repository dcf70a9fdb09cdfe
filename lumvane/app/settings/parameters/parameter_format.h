#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "contracts/src/parameter_page.h"

namespace lumvane {

// Value texts of the parameter table: a point and the digits 0-9 in every language, ties
// rounded away from zero on the exact value.

// Without a point the text is returned as it is; else its final zeros and then a final point go.
[[nodiscard]] QString trimDecimalZeros(const QString& text);
// At most six digits in all: 12.345678 as "12.3457", 1234567 as "1234570"; both zeros "0".
[[nodiscard]] QString toSixDigits(double value);
// int32 whole, float32 by toSixDigits, float64 with one to eight decimals.
[[nodiscard]] QString formatParam(const korvesta::ParameterNumber& value,
                                  korvesta::ParameterValueType type);

// A typed number as the operator wrote it: int32 within its 32 bits, float64 finite. Nothing
// when the text does not parse as its type.
[[nodiscard]] std::optional<korvesta::ParameterNumber> parseParam(
    const QString& text, korvesta::ParameterValueType type);

// The bytes of a value on the wire, little-endian; float32 is the number rounded to single
// precision.
[[nodiscard]] std::vector<std::uint8_t> encodeParam(const korvesta::ParameterNumber& value,
                                                    korvesta::ParameterValueType type);

// The edit field after the operator's change of `text`: the text to show instead (when it
// differs), with its caret, and the inline error. Rules apply as typed, before the tidy.
struct ParamEdit {
  QString text;
  int caret = 0;
  bool invalid = false;

  bool operator==(const ParamEdit&) const = default;
};
[[nodiscard]] ParamEdit tidyParamEdit(korvesta::ParameterValueType type, const ParamEdit& previous,
                                      const ParamEdit& proposed);

}  // namespace lumvane
