#pragma once

#include <string_view>

namespace lumvane {

// The map's base layer; choices are made on the index: 0 is satellite, any other the street map.
enum class MapTileLayerType : int { satellite = 0, openStreetMap = 1 };

inline constexpr MapTileLayerType kDefaultMapTileLayer = MapTileLayerType::satellite;

// The tile cache's folder and key word of a layer.
[[nodiscard]] constexpr std::string_view mapTileLayerFolder(MapTileLayerType layer) noexcept {
  return static_cast<int>(layer) == 0 ? "satellite" : "osm";
}

}  // namespace lumvane
