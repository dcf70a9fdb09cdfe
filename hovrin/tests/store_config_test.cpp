#include "hovrin/store_config.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace hovrin {
namespace {

TEST(StoreConfig, ElevationStoreAndItsOverrides) {
  const StoreConfig defaults = StoreConfig::elevation();
  EXPECT_EQ(defaults.urlTemplate, "https://{s}.elevation-tiles.invalid/srtm/{z}/{y}/{x}.ddm");
  EXPECT_EQ(defaults.subdomains, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(defaults.zoom, 14);
  EXPECT_TRUE(defaults.noDataValues.empty());
  EXPECT_EQ(defaults.timeout, std::chrono::seconds(3));

  struct Case {
    const char* override;
    const char* urlTemplate;
  };
  const Case cases[] = {
      {"", "https://{s}.elevation-tiles.invalid/srtm/{z}/{y}/{x}.ddm"},
      {"tiles.example.org", "https://{s}.tiles.example.org/srtm/{z}/{y}/{x}.ddm"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/srtm/{z}/{y}/{x}.ddm"},
      {"http://127.0.0.1:8080/{s}", "http://127.0.0.1:8080/{s}/srtm/{z}/{y}/{x}.ddm"},
  };
  for (const auto& c : cases) {
    const StoreConfig config = StoreConfig::elevation(c.override);
    EXPECT_EQ(config.urlTemplate, c.urlTemplate) << c.override;
    EXPECT_EQ(config.subdomains, defaults.subdomains);
  }

  ::setenv("LUMVANE_TERRAIN_TILE_HOST", "http://127.0.0.1:9", 1);
  EXPECT_EQ(StoreConfig::elevationFromEnvironment().urlTemplate,
            "http://127.0.0.1:9/srtm/{z}/{y}/{x}.ddm");
  ::unsetenv("LUMVANE_TERRAIN_TILE_HOST");
  EXPECT_EQ(StoreConfig::elevationFromEnvironment(), defaults);
}

}  // namespace
}  // namespace hovrin
