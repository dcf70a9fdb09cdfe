#include "contracts/src/parameter_page.h"

#include <cassert>
#include <utility>

namespace korvesta {

namespace {

// An item's fixed part: the counts of its name and two values, its type and its space.
constexpr std::size_t kSmallestItem = 14;

}  // namespace

zaddle::ReadResult<ParameterPage> readParameterPage(std::span<const std::uint8_t> params) {
  ParameterPage page;
  // Room for as many items as the bytes can hold, so the page grows once, not once per doubling.
  page.values.reserve(params.size() / kSmallestItem);
  auto [itemCount, error] = readParameterItems(
      params, [&page](ParameterValue&& item) { page.values.push_back(std::move(item)); });
  if (error) {
    return {std::nullopt, std::move(error)};
  }
  page.itemCount = *itemCount;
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
