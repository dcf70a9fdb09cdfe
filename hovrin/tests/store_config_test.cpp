/*
 * Checks how the store settings are built from a host, given directly or through two environment
 * variables. A bare host and a full origin lead to different URL templates, and a host that is not
 * given leaves the defaults. The second test changes the environment of the whole process, so it
 * ends by unsetting both variables.
 */
#include "hovrin/store_config.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace hovrin {
namespace {

TEST(StoreConfig, ElevationStoreAndItsOverrides) {
  const StoreConfig defaults = StoreConfig::elevation();
  EXPECT_EQ(defaults.urlTemplate, "") << "no elevation server is known";
  EXPECT_EQ(defaults.subdomains, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(defaults.zoom, 14);
  EXPECT_TRUE(defaults.noDataValues.empty());
  EXPECT_EQ(defaults.timeout, std::chrono::seconds(3));

  struct Case {
    const char* override;
    const char* urlTemplate;
  };
  // A bare host gains https and a {s} label in front, while a value with a scheme is kept as
  // written, so {s} appears there only when the override itself has it.
  const Case cases[] = {
      {"", ""},
      {"tiles.example.org", "https://{s}.tiles.example.org/srtm/{z}/{y}/{x}.ddm"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/srtm/{z}/{y}/{x}.ddm"},
      {"http://127.0.0.1:8080/{s}", "http://127.0.0.1:8080/{s}/srtm/{z}/{y}/{x}.ddm"},
  };
  for (const auto& c : cases) {
    const StoreConfig config = StoreConfig::elevation(c.override);
    EXPECT_EQ(config.urlTemplate, c.urlTemplate) << c.override;
    EXPECT_EQ(config.subdomains, defaults.subdomains);
  }
}

TEST(StoreConfig, HostsComeFromTheEnvironmentOrTheirDefaults) {
  struct Case {
    const char* value;
    std::string elevationTemplate;
    std::string mapOrigin;
  };
  const std::vector<Case> cases = {
      {nullptr, "", "https://services.arcgisonline.com"},
      {"tiles.test", "https://{s}.tiles.test/srtm/{z}/{y}/{x}.ddm", "https://tiles.test"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/srtm/{z}/{y}/{x}.ddm",
       "http://127.0.0.1:8080"},
  };
  for (const Case& setting : cases) {
    for (const char* name : {"LUMVANE_TERRAIN_TILE_HOST", "LUMVANE_MAP_TILE_HOST"}) {
      // setenv needs a string, so nullptr in the table stands for a variable that is not set at
      // all. The final argument 1 overwrites the value left by the previous round.
      if (setting.value == nullptr) {
        ::unsetenv(name);
      } else {
        ::setenv(name, setting.value, 1);
      }
    }
    const StoreConfig elevation = StoreConfig::elevationFromEnvironment();
    EXPECT_EQ(elevation.urlTemplate, setting.elevationTemplate);
    EXPECT_EQ(elevation.zoom, 14);
    EXPECT_EQ(mapTileOriginFromEnvironment(), setting.mapOrigin);
  }
  ::unsetenv("LUMVANE_TERRAIN_TILE_HOST");
  ::unsetenv("LUMVANE_MAP_TILE_HOST");
}

}  // namespace
}  // namespace hovrin
