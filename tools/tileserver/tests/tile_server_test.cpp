/*
 * Tests the tile server through its real clients and by direct calls. Each test gets a fresh
 * server with a fixed seed; some requests travel over loopback HTTP through the terrain cache or
 * the map's image loader, others go straight to respond(). Expected heights and elevation tiles
 * are computed from the same seed, so no stored samples are needed. Waiting goes through spinUntil
 * because the server lives in the test's thread and answers from its event loop.
 */
#include "tools/tileserver/tile_server.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/async/fake_scheduler.h"
#include "common/testing/spin.h"
#include "hovrin/mercator.h"
#include "hovrin/store_config.h"
#include "hovrin/tile_parser.h"
#include "lumvane/app/map/tile_map/tile_image_loader.h"
#include "lumvane/terrain/terrain_cache_service.h"
#include "tools/tileserver/hills.h"
#include "tools/tileserver/tile_maker.h"

namespace tiles {
namespace {

using common::spinUntil;

constexpr std::uint64_t kSeed = 7;
constexpr double kLat = 47.0;
constexpr double kLon = 8.0;

class TileServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.listen(0)); }

  [[nodiscard]] std::string origin() const {
    return "http://127.0.0.1:" + std::to_string(server_.port());
  }

  // The outer optional tells whether the loader has answered, the inner one whether it got an
  // image. Without an answer the expectation fails and the result is empty, as for a missing tile.
  std::optional<QImage> loadMapTile(const std::string& path) {
    lumvane::tilemap::TileImageLoader loader;
    std::optional<std::optional<QImage>> answer;
    loader.load({lumvane::TileImageSource::Kind::network, origin() + path, {}},
                [&](std::optional<QImage> image) { answer = std::move(image); });
    EXPECT_TRUE(spinUntil([&] { return answer.has_value(); }));
    return answer.value_or(std::nullopt);
  }

  common::FakeScheduler scheduler_;
  TileServer server_{kSeed};
};

TEST_F(TileServerTest, TheTerrainCacheDownloadsTheHillsAndLooksTheirHeightsUp) {
  lumvane::TerrainCacheService cache("", hovrin::StoreConfig::elevation(origin()));
  auto prefetch = cache.prefetchBounds(kLat - 0.01, kLon - 0.01, kLat + 0.01, kLon + 0.01,
                                       std::make_shared<lumvane::DownloadCancellationToken>(),
                                       [](std::int64_t, std::int64_t) {});
  ASSERT_TRUE(spinUntil([&] { return prefetch.done(); }));
  const lumvane::TerrainPrefetchResult result = prefetch.takeResult();
  ASSERT_GT(result.total, 1);
  EXPECT_EQ(result.fetched, result.total);

  const Hills hills(kSeed);
  double lowest = 1e9;
  double highest = -1e9;
  // The offsets stay under the 0.01 degrees prefetched to each side, so these points lie inside
  // the downloaded area.
  for (const auto& [lat, lon] :
       {std::pair{kLat, kLon}, std::pair{kLat + 0.0093, kLon - 0.0071},
        std::pair{kLat - 0.0042, kLon + 0.0088}, std::pair{kLat + 0.0011, kLon + 0.0003}}) {
    const auto height = cache.getCachedElevation(lat, lon);
    ASSERT_TRUE(height) << lat << ", " << lon;
    // Between samples about 26 m apart the cache interpolates what the hills curve.
    EXPECT_NEAR(*height, hills.heightAt(lat, lon), 1.0) << lat << ", " << lon;
    lowest = std::min(lowest, *height);
    highest = std::max(highest, *height);
  }
  // Without this, flat ground would pass the comparison above just as well.
  EXPECT_GT(highest - lowest, 5.0) << "hills, not a plain";
  cache.dispose();
}

TEST_F(TileServerTest, ElevationTilesAreSquareGridsTheSameForTheSameSeedOnly) {
  const hovrin::TileCoordinates tile = hovrin::tileXYZ(14, kLat, kLon);
  // The path gives the row before the column, while elevationTile takes x before y.
  const TileServer::Response served =
      server_.respond(QByteArray("/srtm/14/") + QByteArray::number(tile.y) + "/" +
                      QByteArray::number(tile.x) + ".ddm");
  ASSERT_EQ(served.status, 200);
  auto parsed =
      hovrin::parseDDM(std::span(reinterpret_cast<const std::uint8_t*>(served.body.data()),
                                 static_cast<std::size_t>(served.body.size())));
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value().n(), kElevationSamples);
  EXPECT_EQ(served.body, elevationTile(Hills(kSeed), 14, tile.x, tile.y));
  EXPECT_NE(served.body, elevationTile(Hills(kSeed + 1), 14, tile.x, tile.y));
}

TEST_F(TileServerTest, MapTilesDecodeWithTheMapsLoaderInAColourPerLayer) {
  const auto street = loadMapTile("/World_Street_Map/MapServer/tile/14/5800/8556");
  const auto imagery = loadMapTile("/World_Imagery/MapServer/tile/14/5800/8556");
  ASSERT_TRUE(street);
  ASSERT_TRUE(imagery);
  EXPECT_EQ(street->size(), QSize(kMapTilePixels, kMapTilePixels));
  // Grid lines run at 64, 128 and 192 and the corner label's box ends above row 25, so pixel (40,
  // 40) is bare ground; x = 64 in the next check lies on a line.
  EXPECT_NE(street->pixel(40, 40), imagery->pixel(40, 40));
  EXPECT_NE(street->pixel(40, 40), street->pixel(kMapTilePixels / 4, 40)) << "the grid";
}

TEST_F(TileServerTest, AnythingButATileInRangeIsNotFound) {
  // Zoom 3 has rows and columns 0 to 7, so an 8 in either place is out of range; 23 is above the
  // highest zoom, and the other paths match no tile pattern.
  for (const char* path : {"/", "/srtm/14/1/2.png", "/tile/3/8/0", "/tile/3/0/8",
                           "/srtm/23/0/0.ddm", "/elsewhere/tile/a/b/c"}) {
    EXPECT_EQ(server_.respond(path).status, 404) << path;
  }
  EXPECT_FALSE(loadMapTile("/tile/3/8/0"));
}

}  // namespace
}  // namespace tiles
