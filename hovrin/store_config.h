#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hovrin {

// Settings of a tile store. The URL template holds the placeholders "{s}" (subdomain), "{z}",
// "{x}" and "{y}".
struct StoreConfig {
  std::string urlTemplate;
  std::vector<std::string> subdomains;
  std::int64_t zoom = 0;
  std::vector<double> noDataValues;
  std::chrono::milliseconds timeout{0};

  bool operator==(const StoreConfig&) const = default;

  // The elevation tile store: zoom 14, subdomains a, b and c, no no-data values, 3 s per tile.
  // `hostOverride` replaces the server: a host name keeps "https://{s}.<host>"; a text with "://"
  // is taken as scheme and authority (such as "http://127.0.0.1:8080") and used as it stands.
  [[nodiscard]] static StoreConfig elevation(std::optional<std::string_view> hostOverride = {});
  // The elevation tile store with the override of the environment (LUMVANE_TERRAIN_TILE_HOST).
  [[nodiscard]] static StoreConfig elevationFromEnvironment();
};

// The elevation server used unless overridden.
inline constexpr std::string_view kElevationTileHost = "elevation-tiles.invalid";
inline constexpr std::string_view kElevationTileHostVariable = "LUMVANE_TERRAIN_TILE_HOST";

}  // namespace hovrin
