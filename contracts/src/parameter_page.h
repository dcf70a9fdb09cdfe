#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "korvesta/types/manet/parameter.h"
#include "zaddle/buffer_reader.h"
#include "zaddle/codec.h"

namespace korvesta {

struct ParameterPage {
  // The items that have a name, in page order.
  std::vector<ParameterValue> values;
  // Every item of the page, named or not; the next page starts after them.
  std::int64_t itemCount = 0;
};

// Reads `ParameterUpdate.params`: `ParameterValue` payloads back to back, without a count. An
// item that does not decode fails the whole page.
[[nodiscard]] zaddle::ReadResult<ParameterPage> readParameterPage(
    std::span<const std::uint8_t> params);

// The same walk without the page: hands each item that has a name to `take` (as an rvalue) in
// page order, for a reader that keeps the items elsewhere; gives the count of every item, or the
// error of the first that does not decode (after the items before it were taken).
template <typename Take>
[[nodiscard]] zaddle::ReadResult<std::int64_t> readParameterItems(
    std::span<const std::uint8_t> params, Take&& take) {
  zaddle::BufferReader reader(params);
  std::int64_t itemCount = 0;
  // Every item takes at least its fixed part, so each turn moves forward.
  while (reader.remaining() > 0) {
    ParameterValue item;
    std::optional<zaddle::BufferError> error;
    if (!zaddle::takeRecord<ParameterValue>(reader, item, error)) {
      return {std::nullopt, std::move(error)};
    }
    ++itemCount;
    if (!item.name.empty()) {
      take(std::move(item));
    }
  }
  return {itemCount, std::nullopt};
}

// The request that writes one parameter: `value` serialised as the only item of a page with
// `offs` 0 and `total_count` 1.
[[nodiscard]] ParameterUpdate parameterWrite(const ParameterValue& value);

using ParameterNumber = std::variant<std::int64_t, double>;

// A value or default of a parameter: the first 4 bytes as int32 or binary32, or the first 8 as
// binary64. Nothing for a type without a name or for bytes shorter than the type needs.
[[nodiscard]] std::optional<ParameterNumber> parameterNumber(ParameterValueType type,
                                                             std::span<const std::uint8_t> bytes);

}  // namespace korvesta
