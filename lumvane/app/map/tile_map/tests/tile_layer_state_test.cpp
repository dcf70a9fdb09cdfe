#include "lumvane/app/map/tile_map/tile_layer_state.h"

#include <QColor>

#include <cmath>
#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

namespace lumvane::tilemap {
namespace {

using std::chrono::milliseconds;

class CountingProvider : public TileProvider {
 public:
  TileImageSource getImage(const MapTileCoordinates& c, const TileLayerOptions&) const override {
    ++calls;
    return TileImageSource{
        TileImageSource::Kind::network,
        std::to_string(c.z) + "/" + std::to_string(c.x) + "/" + std::to_string(c.y),
        {}};
  }
  mutable int calls = 0;
};

constexpr std::size_t kTileBytes = 256 * 256 * 4;

QImage solidTile(int side = 256) {
  QImage image(side, side, QImage::Format_ARGB32);
  image.fill(QColor(0x40, 0x80, 0xC0));
  return image;
}

// The centre of tile (x, y) of zoom z.
LatLng tileCentre(std::int64_t x, std::int64_t y, int z) {
  return unproject(QPointF((static_cast<double>(x) + 0.5) * kTileSize,
                           (static_cast<double>(y) + 0.5) * kTileSize),
                   z);
}

struct Rig {
  Rig() : layer(provider, {"https://tiles.test/{z}/{x}/{y}"}, {}, cache, recordRequest()) {
    camera.setViewport({1024, 640});
  }
  TileLayerState::Request recordRequest() {
    return [this](const MapTileCoordinates& c, const TileImageSource&) { requests.push_back(c); };
  }
  CountingProvider provider;
  TileImageCache cache{64 * kTileBytes};
  std::vector<MapTileCoordinates> requests;
  TileLayerState layer;
  MapCamera camera{{0, 0}, 12, 8, 17};
};

TEST(TileLayerStateTest, CoversTheViewportWithBuffers) {
  Rig rig;
  // Centred on a tile centre, 1024 x 640 reaches 2.5 tiles sideways and 1.25 up and down.
  rig.camera.moveTo(tileCentre(2000, 1500, 12), 12);
  rig.layer.update(rig.camera, {});
  const TileRange visible = rig.layer.visible();
  EXPECT_EQ(visible.minX, 1998);
  EXPECT_EQ(visible.maxX, 2002);
  EXPECT_EQ(visible.minY, 1499);
  EXPECT_EQ(visible.maxY, 1501);
  // One tile of pan buffer on every side.
  EXPECT_EQ(rig.layer.size(), 7u * 5u);
  EXPECT_EQ(rig.provider.calls, 35);
  EXPECT_EQ(rig.requests.size(), 35u);
  EXPECT_NE(rig.layer.find({1997, 1498, 12}), nullptr);
  EXPECT_EQ(rig.layer.find({1996, 1498, 12}), nullptr);

  // Fractional zoom rounds to the nearest native zoom and below the native range scales zoom 8.
  struct Case {
    double zoom;
    std::int64_t tileZoom;
  };
  for (const Case c : {Case{12.4, 12}, Case{12.6, 13}, Case{8, 8}, Case{17, 17}}) {
    MapCamera camera({10, 10}, c.zoom, 0, 20);
    EXPECT_EQ(tileZoomFor(camera, {}), c.tileZoom) << c.zoom;
  }
  MapCamera world({0, 0}, 2, 0, 20);
  world.setViewport({4096, 4096});
  const TileRange clamped = visibleTileRange(world, {});
  EXPECT_EQ(clamped.z, 8);
  EXPECT_EQ(clamped.count(), 256 * 256) << "a viewport wider than the world stays inside it";
}

TEST(TileLayerStateTest, PanWithinATileAsksNothingAcrossAnEdgeOneColumnOrRow) {
  Rig rig;
  rig.camera.moveTo(tileCentre(2000, 1500, 12), 12);
  rig.layer.update(rig.camera, {});
  const int initial = rig.provider.calls;

  rig.camera.panBy({60, -30});
  rig.layer.update(rig.camera, {});
  rig.camera.panBy({-120, 60});
  rig.layer.update(rig.camera, {});
  EXPECT_EQ(rig.provider.calls, initial);

  rig.camera.panBy({-256, 0});
  rig.layer.update(rig.camera, {});
  EXPECT_EQ(rig.provider.calls, initial + 5) << "one new column of the loaded block";
  rig.camera.panBy({0, 256});
  rig.layer.update(rig.camera, {});
  EXPECT_EQ(rig.provider.calls, initial + 5 + 7) << "one new row";
  // The old column is still within the keep buffer.
  EXPECT_NE(rig.layer.find({1997, 1500, 12}), nullptr);
}

TEST(TileLayerStateTest, AFailedTileIsAskedForAgainOnlyWhenCreatedAnew) {
  Rig rig;
  rig.camera.moveTo(tileCentre(2000, 1500, 12), 12);
  rig.layer.update(rig.camera, {});
  const MapTileCoordinates failing{2000, 1500, 12};
  const MapTileCoordinates good{2001, 1500, 12};
  rig.layer.finish(good, solidTile(), milliseconds(1000));
  rig.layer.finish(failing, std::nullopt, milliseconds(1000));
  ASSERT_EQ(rig.layer.find(failing)->status, TileLayerState::Status::failed);
  EXPECT_EQ(rig.cache.size(), 1u);

  const std::size_t before = rig.requests.size();
  for (int frame = 0; frame < 10; ++frame) {
    rig.layer.update(rig.camera, milliseconds(1000 + frame * 16));
  }
  EXPECT_EQ(rig.requests.size(), before) << "no retry loop while the tile stays visible";

  // Out of view (but inside the keep buffer) the failed tile is dropped; the good one stays.
  rig.camera.panBy({-4 * 256, 0});
  rig.layer.update(rig.camera, milliseconds(2000));
  EXPECT_EQ(rig.layer.find(failing), nullptr);
  EXPECT_NE(rig.layer.find(good), nullptr);

  rig.camera.panBy({4 * 256, 0});
  rig.layer.update(rig.camera, milliseconds(3000));
  EXPECT_EQ(std::count(rig.requests.begin(), rig.requests.end(), failing), 2);

  // A late answer for a dropped or finished tile changes nothing.
  rig.layer.finish(good, std::nullopt, milliseconds(3000));
  EXPECT_EQ(rig.layer.find(good)->status, TileLayerState::Status::ready);
}

TEST(TileLayerStateTest, CachedImagesFadeInWithoutARequest) {
  Rig rig;
  rig.camera.moveTo(tileCentre(2000, 1500, 12), 12);
  rig.layer.update(rig.camera, {});
  const MapTileCoordinates tile{2000, 1500, 12};
  rig.layer.finish(tile, solidTile(), milliseconds(500));
  struct Case {
    int at;
    double opacity;
  };
  for (const Case c : {Case{500, 0.0}, Case{550, 0.5}, Case{600, 1.0}, Case{900, 1.0}}) {
    EXPECT_DOUBLE_EQ(rig.layer.opacity(*rig.layer.find(tile), milliseconds(c.at)), c.opacity);
  }

  // A second layer over the same cache (a map built anew) shows the image at once, fading again.
  std::vector<MapTileCoordinates> requests;
  TileLayerState again(
      rig.provider, {"https://tiles.test/{z}/{x}/{y}"}, {}, rig.cache,
      [&](const MapTileCoordinates& c, const TileImageSource&) { requests.push_back(c); });
  again.update(rig.camera, milliseconds(2000));
  EXPECT_EQ(std::count(requests.begin(), requests.end(), tile), 0);
  EXPECT_EQ(again.find(tile)->status, TileLayerState::Status::ready);
  EXPECT_DOUBLE_EQ(again.opacity(*again.find(tile), milliseconds(2000)), 0.0);
  EXPECT_EQ(requests.size(), rig.requests.size() - 1);
}

TEST(TileImageCacheTest, DropsTheLeastRecentlyUsedWithinItsBytes) {
  TileImageCache cache(2 * kTileBytes);
  cache.insert("a", solidTile());
  cache.insert("b", solidTile());
  EXPECT_TRUE(cache.find("a"));
  cache.insert("c", solidTile());
  EXPECT_TRUE(cache.find("a"));
  EXPECT_FALSE(cache.find("b"));
  EXPECT_TRUE(cache.find("c"));
  EXPECT_EQ(cache.bytes(), 2 * kTileBytes);
  cache.evict("a");
  EXPECT_FALSE(cache.find("a"));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.bytes(), kTileBytes);

  // Smaller images fill the room a large one leaves; one larger than it all is not kept and
  // drops nothing; one inserted again is counted once.
  for (const char* small : {"s1", "s2", "s3", "s4"}) {
    cache.insert(small, solidTile(128));
  }
  EXPECT_TRUE(cache.find("c"));
  EXPECT_EQ(cache.size(), 5u);
  cache.insert("huge", solidTile(1024));
  EXPECT_FALSE(cache.find("huge"));
  EXPECT_EQ(cache.size(), 5u);
  cache.insert("s1", solidTile(128));
  EXPECT_EQ(cache.bytes(), 2 * kTileBytes);
  // Order now s1, c, s4, s3, s2: a tile needs the room of s2, s3, s4 and c.
  cache.insert("d", solidTile());
  for (const char* dropped : {"s2", "s3", "s4", "c"}) {
    EXPECT_FALSE(cache.find(dropped)) << dropped;
  }
  EXPECT_TRUE(cache.find("s1"));
  EXPECT_TRUE(cache.find("d"));
  EXPECT_EQ(cache.bytes(), kTileBytes + kTileBytes / 4);
}

TEST(TileImageCacheTest, ABudgetCutDropsTheLeastRecentlyUsedUntilTheRestFits) {
  TileImageCache cache(4 * kTileBytes);
  for (const char* name : {"a", "b", "c", "d"}) {
    cache.insert(name, solidTile());
  }
  EXPECT_TRUE(cache.find("a"));
  // Order now a, d, c, b.
  cache.setCapacity(2 * kTileBytes + 1);
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_TRUE(cache.find("d"));
  EXPECT_TRUE(cache.find("a"));
  // The cut budget holds for what comes next; a budget given back is filled again.
  cache.insert("e", solidTile());
  EXPECT_FALSE(cache.find("d"));
  EXPECT_TRUE(cache.find("a"));
  EXPECT_EQ(cache.bytes(), 2 * kTileBytes);
  cache.setCapacity(4 * kTileBytes);
  cache.insert("f", solidTile());
  EXPECT_EQ(cache.size(), 3u);
  cache.setCapacity(0);
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);
}

}  // namespace
}  // namespace lumvane::tilemap
