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
  // `host` names the server: a host name gives "https://{s}.<host>"; a text with "://" is taken
  // as scheme and authority (such as "http://127.0.0.1:8080") and used as it stands. No public
  // server of this path is known, so without a host the URL template is empty and every download
  // fails with one clear error instead of asking a made-up host.
  [[nodiscard]] static StoreConfig elevation(std::optional<std::string_view> host = {});
  // The elevation tile store with the override of the environment (LUMVANE_TERRAIN_TILE_HOST).
  [[nodiscard]] static StoreConfig elevationFromEnvironment();
};

inline constexpr std::string_view kElevationTileHostVariable = "LUMVANE_TERRAIN_TILE_HOST";

// The map tile service, which serves the satellite and street map paths.
inline constexpr std::string_view kMapTileHost = "services.arcgisonline.com";
inline constexpr std::string_view kMapTileHostVariable = "LUMVANE_MAP_TILE_HOST";

// "https://<map tile host>", or LUMVANE_MAP_TILE_HOST: a host name, or a scheme and authority
// such as "http://127.0.0.1:8080" used as it stands.
[[nodiscard]] std::string mapTileOriginFromEnvironment();

}  // namespace hovrin
