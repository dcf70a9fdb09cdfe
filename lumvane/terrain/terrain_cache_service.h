#pragma once

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/async/completer.h"
#include "common/async/task.h"
#include "hovrin/mercator.h"
#include "hovrin/store_config.h"
#include "hovrin/tile_data.h"
#include "lumvane/net/http_client.h"
#include "lumvane/terrain/terrain_types.h"
#include "lumvane/terrain/tile_cache_core.h"

namespace lumvane {

// Terrain elevation from zoom-14 elevation tiles: every tile parsed stays in memory for the life
// of the process, downloaded files stay on disk (`<z>_<x>_<y>.bin`) so prepared areas work
// offline. Loop thread only.
class TerrainCacheService {
 public:
  // An empty `cacheDirectory` switches the disk cache off.
  explicit TerrainCacheService(
      std::string cacheDirectory,
      hovrin::StoreConfig config = hovrin::StoreConfig::elevationFromEnvironment(),
      HttpClientOptions httpOptions = {});
  TerrainCacheService(const TerrainCacheService&) = delete;
  TerrainCacheService& operator=(const TerrainCacheService&) = delete;
  ~TerrainCacheService();

  // From memory only; never waits.
  [[nodiscard]] std::optional<double> getCachedElevation(double latitude, double longitude,
                                                         std::int64_t zoom = 14) const;

  // Makes every zoom-14 tile of the area available in memory, from memory, disk or network.
  [[nodiscard]] common::Task<TerrainPrefetchResult> prefetchBounds(
      double latitude1, double longitude1, double latitude2, double longitude2,
      CancellationTokenPtr token, PrefetchProgress progress);
  // Loads the area's tiles that are on disk into memory; never downloads.
  [[nodiscard]] common::Task<void> warmupBounds(std::int64_t zoom, double latitude1,
                                                double longitude1, double latitude2,
                                                double longitude2);
  // Forgets and deletes the area's tiles except those of the kept areas.
  [[nodiscard]] common::Task<void> deleteTilesForBounds(std::vector<TerrainBounds> keep,
                                                        std::int64_t zoom, double latitude1,
                                                        double longitude1, double latitude2,
                                                        double longitude2);

  [[nodiscard]] std::int64_t countTilesInBounds(double latitude1, double longitude1,
                                                double latitude2, double longitude2) const;
  // The area grown outward to the edges of its zoom-14 tiles.
  [[nodiscard]] TerrainBounds tileAlignedExtent(double latitude1, double longitude1,
                                                double latitude2, double longitude2) const;

  void dispose();

 private:
  using TilePtr = std::shared_ptr<const hovrin::TileData>;

  struct TileKey {
    std::int64_t z;
    std::int64_t x;
    std::int64_t y;
    bool operator==(const TileKey&) const = default;
  };
  struct TileKeyHash {
    std::size_t operator()(const TileKey& key) const noexcept;
  };

  // Every change of the memory cache goes through these, so the remembered tile never outlives
  // its entry.
  void keepInMemory(const TileKey& key, TilePtr tile);
  [[nodiscard]] static std::optional<double> heightIn(const hovrin::TileData& tile,
                                                      hovrin::TileFraction fraction);
  void dropFromMemory(const TileKey& key);
  common::Task<TerrainPrefetchResult> prefetchTileList(std::vector<hovrin::TileCoordinates> tiles,
                                                       CancellationTokenPtr token,
                                                       PrefetchProgress progress);
  common::Task<TilePtr> fetchTileByCoords(std::int64_t x, std::int64_t y);
  common::Task<TilePtr> downloadAndCacheTile(std::int64_t x, std::int64_t y, TileKey key);
  common::Task<void> saveTileToDisk(QByteArray bytes, TileKey key, std::uint64_t generation);
  TilePtr loadTileFromDisk(const TileKey& key);
  std::string expandURL(std::int64_t x, std::int64_t y);
  [[nodiscard]] std::string filePath(const TileKey& key) const;
  [[nodiscard]] static std::string tileKey(const TileKey& key);
  [[nodiscard]] static TileRange tileRangeInBounds(std::int64_t zoom, double latitude1,
                                                   double longitude1, double latitude2,
                                                   double longitude2);

  std::string cacheDirectory_;
  HttpClient client_;
  std::unordered_map<TileKey, TilePtr, TileKeyHash> memoryCache_;
  // The tile of the last look-up that found one, while it is in memory, and its neighbourhood
  // once a second look-up in a row fell into it.
  struct LastTile {
    TileKey key{-1, 0, 0};
    const hovrin::TileData* data = nullptr;
    std::optional<hovrin::TileNeighbourhood> near;
  };
  mutable LastTile lastTile_;
  const hovrin::StoreConfig config_;
  std::int64_t subdomainCounter_ = 0;
  // Saves not yet written, by the generation that queued them; a deletion drops the entry so
  // the save is skipped and leaves no orphan file.
  std::unordered_map<TileKey, std::uint64_t, TileKeyHash> pendingSaves_;
  std::uint64_t lastSaveGeneration_ = 0;
  TileCacheCore<TileKey, TilePtr, TileKeyHash> tiles_;
  common::TaskScope scope_;  // last: cancels background saves before the members they use go
};

}  // namespace lumvane
