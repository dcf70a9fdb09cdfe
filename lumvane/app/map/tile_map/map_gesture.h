#pragma once

namespace lumvane::tilemap {

// The gestures a map takes; each can be switched on its own.
enum class MapGesture : unsigned {
  none = 0,
  drag = 1U << 0U,
  pinchMove = 1U << 1U,
  pinchZoom = 1U << 2U,
  doubleTapZoom = 1U << 3U,
  doubleTapDragZoom = 1U << 4U,
  wheelZoom = 1U << 5U,
};

[[nodiscard]] constexpr unsigned operator|(MapGesture a, MapGesture b) {
  return static_cast<unsigned>(a) | static_cast<unsigned>(b);
}
[[nodiscard]] constexpr unsigned operator|(unsigned a, MapGesture b) {
  return a | static_cast<unsigned>(b);
}

}  // namespace lumvane::tilemap
