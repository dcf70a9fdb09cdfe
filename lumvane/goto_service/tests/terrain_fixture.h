#pragma once

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/testing/spin.h"
#include "hovrin/mercator.h"
#include "lumvane/terrain/terrain_cache_service.h"

namespace lumvane::testing_support {

// Elevation tiles written to a cache folder and loaded into memory from there, never from the
// network: each tile a flat 2 x 2 grid of one height.
class TerrainFixture {
 public:
  static constexpr std::int64_t kZoom = 14;

  explicit TerrainFixture(std::string folder) : folder_(std::move(folder)) {
    QDir().mkpath(QString::fromStdString(folder_));
  }

  [[nodiscard]] static hovrin::TileCoordinates tileOf(double latitude, double longitude) {
    return hovrin::tileXYZ(kZoom, latitude, longitude);
  }

  void writeTile(hovrin::TileCoordinates tile, float height) const {
    const std::vector<float> heights(4, height);
    QByteArray bytes(static_cast<qsizetype>(heights.size() * sizeof(float)), '\0');
    std::memcpy(bytes.data(), heights.data(), static_cast<std::size_t>(bytes.size()));
    QFile file(
        QDir(QString::fromStdString(folder_))
            .filePath(QString::fromStdString(std::to_string(kZoom) + "_" + std::to_string(tile.x) +
                                             "_" + std::to_string(tile.y) + ".bin")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
  }

  // Every tile that touches the area, at one height.
  void writeArea(double latitude1, double longitude1, double latitude2, double longitude2,
                 float height) const {
    const hovrin::TileCoordinates a = tileOf(latitude1, longitude1);
    const hovrin::TileCoordinates b = tileOf(latitude2, longitude2);
    for (std::int64_t x = std::min(a.x, b.x); x <= std::max(a.x, b.x); ++x) {
      for (std::int64_t y = std::min(a.y, b.y); y <= std::max(a.y, b.y); ++y) {
        writeTile({x, y}, height);
      }
    }
  }

  // A service over the folder with the tiles of the area in memory.
  [[nodiscard]] std::unique_ptr<TerrainCacheService> load(double latitude1, double longitude1,
                                                          double latitude2,
                                                          double longitude2) const {
    hovrin::StoreConfig config = hovrin::StoreConfig::elevation();
    config.urlTemplate.clear();
    auto terrain = std::make_unique<TerrainCacheService>(folder_, config);
    auto warmup = terrain->warmupBounds(kZoom, latitude1, longitude1, latitude2, longitude2);
    EXPECT_TRUE(common::spinUntil([&] { return warmup.done(); }));
    return terrain;
  }

 private:
  std::string folder_;
};

}  // namespace lumvane::testing_support
