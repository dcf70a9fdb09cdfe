/*
 * Gives received bytes a shared owner, by taking over a vector or by copying a span.
 */
#include "common/message/shared_bytes.h"

#include <algorithm>
#include <utility>

namespace common {

SharedBytes::SharedBytes(std::vector<std::uint8_t> bytes) {
  auto owned = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  // The view points into the vector now on the heap, so moving the pointer to it below leaves the
  // view valid.
  view_ = std::span<const std::uint8_t>(*owned);
  owner_ = std::move(owned);
}

SharedBytes SharedBytes::copyOf(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) {
    return {};
  }
  std::shared_ptr<std::uint8_t[]> owned =
      std::make_shared_for_overwrite<std::uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), owned.get());
  const std::span<const std::uint8_t> view(owned.get(), bytes.size());
  return SharedBytes(std::move(owned), view);
}

}  // namespace common
