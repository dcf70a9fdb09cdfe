#pragma once

#include <cstdint>
#include <optional>

namespace host {

// The window frame's dark mode for the system's "apps use the light theme" value: dark when the
// value is 0, light for any other value, and no change when the value could not be read.
[[nodiscard]] constexpr std::optional<bool> darkFrameFor(
    std::optional<std::uint32_t> appsUseLight) {
  if (!appsUseLight) {
    return std::nullopt;
  }
  return *appsUseLight == 0;
}

}  // namespace host
