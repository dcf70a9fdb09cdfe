/*
 * Builds the elevation store's settings and the map tile origin from a host name given by the
 * caller or the environment, treating an unset variable like an empty one.
 */
#include "hovrin/store_config.h"

#include <cstdlib>

namespace hovrin {

namespace {

// The row comes before the column in this path.
constexpr std::string_view kElevationTilePath = "/srtm/{z}/{y}/{x}.ddm";

// The view points into the environment's own storage, so it must be copied before the variable can
// change; the callers here build their strings at once.
std::string_view environment(std::string_view name) {
  const std::string variable(name);
  const char* value = std::getenv(variable.c_str());
  return value == nullptr ? std::string_view() : std::string_view(value);
}

// A host name becomes "https://<prefix><host>"; a scheme and authority stay as they are.
std::string originOf(std::string_view host, std::string_view prefix) {
  if (host.find("://") != std::string_view::npos) {
    return std::string(host);
  }
  return "https://" + std::string(prefix) + std::string(host);
}

}  // namespace

StoreConfig StoreConfig::elevation(std::optional<std::string_view> host) {
  const bool known = host && !host->empty();
  // Only a bare host name brings "{s}" into the template; a host given with its scheme yields one
  // without it.
  return StoreConfig{
      .urlTemplate = known ? originOf(*host, "{s}.") + std::string(kElevationTilePath) : "",
      .subdomains = {"a", "b", "c"},
      .zoom = 14,
      .noDataValues = {},
      .timeout = std::chrono::seconds(3),
  };
}

StoreConfig StoreConfig::elevationFromEnvironment() {
  return elevation(environment(kElevationTileHostVariable));
}

std::string mapTileOriginFromEnvironment() {
  const std::string_view host = environment(kMapTileHostVariable);
  return originOf(host.empty() ? kMapTileHost : host, "");
}

}  // namespace hovrin
