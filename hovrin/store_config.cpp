#include "hovrin/store_config.h"

#include <cstdlib>

namespace hovrin {

namespace {

constexpr std::string_view kElevationTilePath = "/srtm/{z}/{y}/{x}.ddm";

}  // namespace

StoreConfig StoreConfig::elevation(std::optional<std::string_view> hostOverride) {
  std::string base;
  if (hostOverride && hostOverride->find("://") != std::string_view::npos) {
    base = std::string(*hostOverride);
  } else {
    const std::string_view host =
        hostOverride && !hostOverride->empty() ? *hostOverride : kElevationTileHost;
    base = "https://{s}." + std::string(host);
  }
  return StoreConfig{
      .urlTemplate = base + std::string(kElevationTilePath),
      .subdomains = {"a", "b", "c"},
      .zoom = 14,
      .noDataValues = {},
      .timeout = std::chrono::seconds(3),
  };
}

StoreConfig StoreConfig::elevationFromEnvironment() {
  const std::string variable(kElevationTileHostVariable);
  const char* value = std::getenv(variable.c_str());
  if (value == nullptr || *value == '\0') {
    return elevation();
  }
  return elevation(std::string_view(value));
}

}  // namespace hovrin
