#pragma once

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/async/completer.h"
#include "common/async/task.h"
#include "hovrin/mercator.h"
#include "hovrin/store_config.h"
#include "lumvane/map_tiles/map_tile_layer_type.h"
#include "lumvane/net/http_client.h"
#include "lumvane/terrain/terrain_types.h"
#include "lumvane/terrain/tile_cache_core.h"

namespace lumvane {

struct MapTilePrefetchResult {
  std::int64_t total = 0;
  std::int64_t fetched = 0;
  bool cancelled = false;

  bool operator==(const MapTilePrefetchResult&) const = default;
};

inline constexpr std::int64_t kMinMapTileZoom = 8;

// The network address template of a layer's tiles on the map service at `origin`, with "{z}",
// "{y}" and "{x}" (in that order in the path).
[[nodiscard]] std::string mapTileNetworkTemplate(
    MapTileLayerType layer, const std::string& origin = hovrin::mapTileOriginFromEnvironment());

// Satellite and street map tiles of prepared areas in the tree
// `<root>/<satellite|osm>/<z>/<x>/<y>.jpg`, for zoom 8 up to a maximum. Loop thread only.
class MapTileCacheService {
 public:
  // `origin` is the map service's scheme and authority.
  explicit MapTileCacheService(std::string rootFolder,
                               std::string origin = hovrin::mapTileOriginFromEnvironment(),
                               HttpClientOptions httpOptions = {});
  MapTileCacheService(const MapTileCacheService&) = delete;
  MapTileCacheService& operator=(const MapTileCacheService&) = delete;
  ~MapTileCacheService();

  // Makes every tile of the area, both layers and zooms 8..maxZoom, present on disk.
  [[nodiscard]] common::Task<MapTilePrefetchResult> prefetchBounds(
      double latitude1, double longitude1, double latitude2, double longitude2,
      CancellationTokenPtr token, std::int64_t maxZoom, PrefetchProgress progress);

  [[nodiscard]] std::int64_t countTilesInBounds(double latitude1, double longitude1,
                                                double latitude2, double longitude2,
                                                std::int64_t maxZoom,
                                                const std::vector<MapTileLayerType>& layers = {
                                                    MapTileLayerType::satellite,
                                                    MapTileLayerType::openStreetMap}) const;

  // Deletes the area's tile files except those shared with a kept area; folders stay.
  [[nodiscard]] common::Task<void> deleteTilesForBounds(std::int64_t maxZoom,
                                                        std::vector<TerrainBounds> keep,
                                                        double latitude1, double longitude1,
                                                        double latitude2, double longitude2);

  // The file path template of a layer: root/<layer>/{z}/{x}/{y}.jpg.
  [[nodiscard]] std::string offlineUrlTemplateFor(MapTileLayerType layer) const;

  void dispose();

 private:
  struct MapTileRequest {
    MapTileLayerType layer;
    std::int64_t zoom;
    std::int64_t x;
    std::int64_t y;
  };

  common::Task<MapTilePrefetchResult> prefetchTileList(std::vector<MapTileRequest> requests,
                                                       CancellationTokenPtr token,
                                                       PrefetchProgress progress);
  common::Task<bool> fetchTile(MapTileRequest request);
  // Writes nothing when a deletion removed the tile meanwhile.
  common::Task<bool> downloadAndCacheTile(MapTileRequest request, std::string key);
  [[nodiscard]] std::string expandUrl(const MapTileRequest& request) const;
  [[nodiscard]] std::string fileFor(const MapTileRequest& request) const;
  [[nodiscard]] static std::string tileKey(const MapTileRequest& request);
  [[nodiscard]] static TileRange tileRangeInBounds(std::int64_t zoom, double latitude1,
                                                   double longitude1, double latitude2,
                                                   double longitude2);
  [[nodiscard]] static bool acceptsMaxZoom(std::int64_t maxZoom);

  std::string rootFolder_;
  HttpClient client_;
  std::string origin_;
  TileCacheCore<std::string, bool> tiles_;
};

// The tile of a point with the latitude and longitude clamped to the projection and the result
// clamped to the grid, so the eastern and polar edges stay inside it.
[[nodiscard]] hovrin::TileCoordinates clampedTileXYZ(std::int64_t zoom, double latitude,
                                                     double longitude);

}  // namespace lumvane
