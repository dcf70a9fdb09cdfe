#include "contracts/src/parameter_page.h"

#include <cassert>
#include <utility>

#include "zaddle/codec.h"

namespace korvesta {

namespace {

// An item's fixed part: the counts of its name and two values, its type and its space.
constexpr std::size_t kSmallestItem = 14;

}  // namespace

zaddle::ReadResult<ParameterPage> readParameterPage(std::span<const std::uint8_t> params) {
  zaddle::BufferReader reader(params);
  ParameterPage page;
  // Room for as many items as the bytes can hold, so the page grows once, not once per doubling.
  page.values.reserve(params.size() / kSmallestItem);
  // Every item takes at least its fixed part, so each turn moves forward.
  while (reader.remaining() > 0) {
    ParameterValue item;
    std::optional<zaddle::BufferError> error;
    if (!zaddle::takeRecord<ParameterValue>(reader, item, error)) {
      return {std::nullopt, std::move(error)};
    }
    ++page.itemCount;
    if (!item.name.empty()) {
      page.values.push_back(std::move(item));
    }
  }
  return {std::move(page), std::nullopt};
}

ParameterUpdate parameterWrite(const ParameterValue& value) {
  ParameterUpdate update;
  update.offs = 0;
  update.totalCount = 1;
  update.params.resize(static_cast<std::size_t>(value.serializedSize()));
  // The buffer is exactly the item's size, which its own serialisation always fills.
  [[maybe_unused]] const auto error = value.serialize(update.params);
  assert(!error);
  return update;
}

std::optional<ParameterNumber> parameterNumber(ParameterValueType type,
                                               std::span<const std::uint8_t> bytes) {
  zaddle::BufferReader reader(bytes);
  switch (type) {
    case ParameterValueType::kInt32:
      if (auto value = reader.readInt32().value) {
        return *value;
      }
      return std::nullopt;
    case ParameterValueType::kFloat32:
      if (auto value = reader.readFloat32().value) {
        return *value;
      }
      return std::nullopt;
    case ParameterValueType::kFloat64:
      if (auto value = reader.readFloat64().value) {
        return *value;
      }
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace korvesta
