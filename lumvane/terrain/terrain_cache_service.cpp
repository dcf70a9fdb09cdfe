/*
 * Answers elevation look-ups from parsed tiles in memory and fills that memory from disk files or
 * a tile server. A prefetch turns an area into tile coordinates and looks for each tile in memory,
 * among the downloads in progress, on disk and at last on the network. A downloaded tile is usable
 * at once, while its file is written on a later turn and only if its queued generation is still
 * current. Look-ups remember the last tile through a raw pointer into the memory cache, so entries
 * must be replaced or erased only through keepInMemory and dropFromMemory. Nothing here is locked;
 * the state relies on a single thread.
 */
#include "lumvane/terrain/terrain_cache_service.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <cmath>
#include <numbers>
#include <span>
#include <unordered_set>
#include <utility>

#include "common/async/post.h"
#include "common/logger/logger.h"
#include "hovrin/mercator.h"
#include "hovrin/tile_parser.h"
#include "lumvane/support/app_support_folder.h"

namespace lumvane {

namespace {

// Downloads use this zoom alone. The tile count in tileAlignedExtent is 2^14 and has to change
// together with it.
constexpr std::int64_t kZoom = 14;
constexpr std::size_t kPrefetchBatch = 5;
constexpr std::size_t kWarmupBatch = 8;

// A view, not a copy: the byte array must stay alive and unchanged while the span is in use.
std::span<const std::uint8_t> bytesOf(const QByteArray& data) {
  return {reinterpret_cast<const std::uint8_t*>(data.constData()),
          static_cast<std::size_t>(data.size())};
}

// The search resumes behind the inserted text, so a replacement that itself contains `from` is not
// expanded again and cannot loop. `from` must not be empty, since an empty text matches at every
// position.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Latitude in degrees of the northern edge of row y, with n rows in the Web Mercator square. Rows
// count southwards: y = 0 gives about 85.05, y = n / 2 gives 0. The difference of exponentials
// halved is sinh(t), and the last factor turns radians into degrees.
double yToLat(std::int64_t y, double n) {
  const double t = std::numbers::pi - static_cast<double>(y) * 2 * std::numbers::pi / n;
  return std::atan((std::exp(t) - std::exp(-t)) / 2) * 57.29577951308232;
}

// Resumes on a later turn, so work queued behind the caller runs first.
common::Task<void> laterTurn() {
  const common::Completer<void> turn;
  common::postLater([turn] { turn.complete(); });
  co_await turn;
}

}  // namespace

// Folds in one coordinate at a time, xor and then multiply, in the manner of FNV-1a but over whole
// 64-bit values. The multiplication between the steps makes the order count, so tiles with x and y
// swapped do not collide as a matter of course. The arithmetic is unsigned, so overflow simply
// wraps.
std::size_t TerrainCacheService::TileKeyHash::operator()(const TileKey& key) const noexcept {
  auto mix = [](std::uint64_t h, std::int64_t v) {
    return (h ^ static_cast<std::uint64_t>(v)) * 0x100000001b3ULL;
  };
  return static_cast<std::size_t>(mix(mix(mix(0xcbf29ce484222325ULL, key.z), key.x), key.y));
}

TerrainCacheService::TerrainCacheService(std::string cacheDirectory, hovrin::StoreConfig config,
                                         HttpClientOptions httpOptions)
    : cacheDirectory_(std::move(cacheDirectory)),
      client_(std::move(httpOptions)),
      config_(std::move(config)) {}

TerrainCacheService::~TerrainCacheService() = default;

// Closes the HTTP client and nothing else: tiles in memory still answer look-ups, and queued saves
// stay with scope_ until the service is destroyed.
void TerrainCacheService::dispose() { client_.close(); }

// A position without a valid height becomes nullopt, which a caller of getCachedElevation cannot
// tell from a tile that is not in memory.
std::optional<double> TerrainCacheService::heightIn(const hovrin::TileData& tile,
                                                    hovrin::TileFraction fraction) {
  const hovrin::HeightLookup lookup = tile.heightAtFrac(fraction.x, fraction.y);
  return lookup.valid ? std::optional(lookup.height) : std::nullopt;
}

// The remembered tile is a raw pointer to data the map entry keeps alive. Replacing the entry may
// free that data, so the memory of it is cleared first.
void TerrainCacheService::keepInMemory(const TileKey& key, TilePtr tile) {
  if (lastTile_.key == key) {
    lastTile_ = {};
  }
  memoryCache_[key] = std::move(tile);
}

void TerrainCacheService::dropFromMemory(const TileKey& key) {
  if (lastTile_.key == key) {
    lastTile_ = {};
  }
  memoryCache_.erase(key);
}

// Names the tile both in log messages and on disk: zoom 14, x 8800, y 5370 gives "14_8800_5370".
// Another format would leave the files already stored unfound.
std::string TerrainCacheService::tileKey(const TileKey& key) {
  return std::to_string(key.z) + "_" + std::to_string(key.x) + "_" + std::to_string(key.y);
}

std::string TerrainCacheService::filePath(const TileKey& key) const {
  return QDir(QString::fromStdString(cacheDirectory_))
      .filePath(QString::fromStdString(tileKey(key) + ".bin"))
      .toStdString();
}

std::string TerrainCacheService::expandURL(std::int64_t x, std::int64_t y) {
  // Advances before use, so the index runs 1, 2, 0, 1 and spreads requests over the subdomains.
  // With none configured, {s} is replaced by nothing.
  subdomainCounter_ = (subdomainCounter_ + 1) % 3;
  std::string url = config_.urlTemplate;
  const auto index = static_cast<std::size_t>(subdomainCounter_);
  replaceAll(url, "{s}", index < config_.subdomains.size() ? config_.subdomains[index] : "");
  replaceAll(url, "{z}", std::to_string(kZoom));
  replaceAll(url, "{x}", std::to_string(x));
  replaceAll(url, "{y}", std::to_string(y));
  return url;
}

TileRange TerrainCacheService::tileRangeInBounds(std::int64_t zoom, double latitude1,
                                                 double longitude1, double latitude2,
                                                 double longitude2) {
  // The qualified name is needed: unqualified, the call would find this member instead of the free
  // function. That function gets the projection as a callback, with the zoom already bound.
  return lumvane::tileRangeInBounds(latitude1, longitude1, latitude2, longitude2,
                                    [zoom](double latitude, double longitude) {
                                      return hovrin::tileXYZ(zoom, latitude, longitude);
                                    });
}

std::int64_t TerrainCacheService::countTilesInBounds(double latitude1, double longitude1,
                                                     double latitude2, double longitude2) const {
  return tileRangeInBounds(kZoom, latitude1, longitude1, latitude2, longitude2).count();
}

TerrainBounds TerrainCacheService::tileAlignedExtent(double latitude1, double longitude1,
                                                     double latitude2, double longitude2) const {
  const TileRange range = tileRangeInBounds(kZoom, latitude1, longitude1, latitude2, longitude2);
  constexpr double n = 16384.0;
  // Rows count southwards and columns eastwards, so the southern and eastern edges are those of
  // the next tile, hence the + 1. An area within column 8192 gets west = 8192 / 16384 * 360 - 180
  // = 0 and east = 8193 / 16384 * 360 - 180, about 0.022.
  return TerrainBounds{
      .south = yToLat(range.southWest.y + 1, n),
      .west = static_cast<double>(range.southWest.x) / n * 360 - 180,
      .north = yToLat(range.northEast.y, n),
      .east = static_cast<double>(range.northEast.x + 1) / n * 360 - 180,
  };
}

// The first look-up in a tile records it, the second in a row builds its neighbourhood, and from
// the third on the fast path can answer. Although const, the method updates lastTile_, so even
// look-ups must not run on two threads at once.
std::optional<double> TerrainCacheService::getCachedElevation(double latitude, double longitude,
                                                              std::int64_t zoom) const {
  if (!isTileZoom(zoom)) {
    return std::nullopt;
  }
  // Look-ups come in runs over one tile (the drone's position, a camera target, a go-to point):
  // inside the remembered tile the point needs no projection of its own.
  if (lastTile_.near && lastTile_.key.z == zoom) {
    if (const auto fraction = lastTile_.near->fractionOf(latitude, longitude)) {
      return heightIn(*lastTile_.data, *fraction);
    }
  }
  // Also reached when the neighbourhood could not place the point; the full projection then
  // decides which tile it lies in. A miss in memory leaves the remembered tile as it was.
  const hovrin::TilePosition at = hovrin::tilePosition(zoom, latitude, longitude);
  const TileKey key{zoom, at.tile.x, at.tile.y};
  if (lastTile_.data == nullptr || lastTile_.key != key) {
    const auto found = memoryCache_.find(key);
    if (found == memoryCache_.end()) {
      return std::nullopt;
    }
    // The neighbourhood is reset along with the tile, since the old one describes the previous
    // tile and would yield fractions for the wrong data.
    lastTile_ = LastTile{key, found->second.get(), std::nullopt};
  } else if (!lastTile_.near && zoom >= hovrin::TileNeighbourhood::kMinZoom) {
    // The second look-up in a row in this tile: a run has begun.
    lastTile_.near.emplace(zoom, at.tile);
  }
  return heightIn(*lastTile_.data, at.fraction);
}

common::Task<TerrainPrefetchResult> TerrainCacheService::prefetchBounds(
    double latitude1, double longitude1, double latitude2, double longitude2,
    CancellationTokenPtr token, PrefetchProgress progress) {
  std::vector<hovrin::TileCoordinates> tiles;
  tileRangeInBounds(kZoom, latitude1, longitude1, latitude2, longitude2)
      .forEach([&tiles](std::int64_t x, std::int64_t y) {
        tiles.push_back({x, y});
      });
  auto result = co_await prefetchTileList(std::move(tiles), std::move(token), std::move(progress));
  co_return result;
}

common::Task<TerrainPrefetchResult> TerrainCacheService::prefetchTileList(
    std::vector<hovrin::TileCoordinates> tiles, CancellationTokenPtr token,
    PrefetchProgress progress) {
  // A local of the coroutine, so it lives in the frame until the awaited prefetch has finished.
  const std::function<common::Task<TilePtr>(const hovrin::TileCoordinates&)> fetch =
      [this](const hovrin::TileCoordinates& tile) { return fetchTileByCoords(tile.x, tile.y); };
  auto result = co_await tiles_.prefetch<TerrainPrefetchResult>(
      std::move(tiles), kPrefetchBatch, false, std::move(token), std::move(progress), fetch);
  co_return result;
}

common::Task<TerrainCacheService::TilePtr> TerrainCacheService::fetchTileByCoords(std::int64_t x,
                                                                                  std::int64_t y) {
  const TileKey key{kZoom, x, y};
  if (const auto cached = memoryCache_.find(key); cached != memoryCache_.end()) {
    co_return cached->second;
  }
  // A caller that wants a tile already being downloaded waits for that download's result instead
  // of sending a second request.
  if (const auto pending = tiles_.inFlight(key)) {
    const common::Completer<TilePtr> shared = *pending;
    auto tile = co_await shared;
    co_return tile;
  }
  // The read blocks the caller. A file that is missing, unreadable or cannot be parsed gives null
  // and falls through to the download, whose save then replaces it.
  if (!cacheDirectory_.empty()) {
    if (TilePtr tile = loadTileFromDisk(key)) {
      co_return tile;
    }
  }
  auto download = downloadAndCacheTile(x, y, key);
  auto tile = co_await tiles_.share(key, std::move(download), nullptr);
  co_return tile;
}

// Failures end in a null tile and store nothing, so neither memory nor disk ever holds a failed
// download. The key is taken by value because the coroutine may outlive the caller's copy.
common::Task<TerrainCacheService::TilePtr> TerrainCacheService::downloadAndCacheTile(std::int64_t x,
                                                                                     std::int64_t y,
                                                                                     TileKey key) {
  const std::string name = tileKey(key);
  if (config_.urlTemplate.empty()) {
    const std::string reason = "No elevation tile server is configured (set " +
                               std::string(hovrin::kElevationTileHostVariable) + ")";
    common::logError(common::lcMap(),
                     "TerrainCache: failed to load tile " + name + " from unknown url",
                     std::string_view(reason));
    co_return nullptr;
  }
  const std::string url = expandURL(x, y);
  // Taken before the wait, because the service may be destroyed while the request runs. After
  // resuming, the watch must be checked before any member is touched.
  const common::OwnerToken::Watch owner = tiles_.owner();
  auto [response, error] = co_await client_.get(url, config_.timeout);
  if (!owner.alive()) {
    co_return nullptr;
  }
  if (!response) {
    common::logError(common::lcMap(), "TerrainCache: failed to load tile " + name + " from " + url,
                     error);
    co_return nullptr;
  }
  if (response->status != 200) {
    common::logError(common::lcMap(),
                     "TerrainCache: HTTP " + std::to_string(response->status) + " for " + url);
    co_return nullptr;
  }
  // Parsing comes before storing, so only bytes that form a tile reach the memory cache and the
  // disk.
  auto [parsed, parseError] = hovrin::parseDDM(bytesOf(response->body));
  if (!parsed) {
    common::logError(common::lcMap(),
                     "TerrainCache: failed to parse tile " + name + ": " + parseError->format());
    co_return nullptr;
  }
  auto tile = std::make_shared<const hovrin::TileData>(std::move(*parsed));
  keepInMemory(key, tile);
  if (!cacheDirectory_.empty()) {
    // Each save gets a number of its own, and the map holds the latest one for the tile. The save
    // runs in scope_, so the caller gets its tile without waiting for the disk.
    const std::uint64_t generation = ++lastSaveGeneration_;
    pendingSaves_[key] = generation;
    scope_.spawn(saveTileToDisk(std::move(response->body), key, generation));
  }
  co_return tile;
}

common::Task<void> TerrainCacheService::saveTileToDisk(QByteArray bytes, TileKey key,
                                                       std::uint64_t generation) {
  co_await laterTurn();
  // If a tile is queued as 7, deleted, then downloaded again as 8, save 7 finds 8 here and leaves,
  // and save 8 writes the file. After a deletion alone the entry is missing and nothing is
  // written.
  const auto pending = pendingSaves_.find(key);
  if (pending == pendingSaves_.end() || pending->second != generation) {
    co_return;
  }
  // No wait follows, so a deletion on the same thread cannot slip in between this check and the
  // finished file.
  pendingSaves_.erase(pending);
  // Written under a temporary name and renamed, so a crash never leaves a torn tile behind.
  if (auto folderError = makeOwnerOnlyFolders(cacheDirectory_)) {
    common::logError(common::lcMap(),
                     "TerrainCache: failed to save tile " + tileKey(key) + " to disk", folderError);
    co_return;
  }
  QSaveFile file(QString::fromStdString(filePath(key)));
  // The order matters: permissions are narrowed before any content is written, and commit comes
  // last. When a step fails, the rest is skipped, QSaveFile discards its temporary file, and a
  // tile file already in place stays.
  if (!file.open(QIODevice::WriteOnly) ||
      !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
      file.write(bytes) != bytes.size() || !file.commit()) {
    common::logError(common::lcMap(), "TerrainCache: failed to save tile " + tileKey(key) +
                                          " to disk: " + file.errorString().toStdString());
  }
}

// A missing file is the ordinary case and is not logged; a file that cannot be opened or parsed is
// logged and left where it is. Success also puts the tile into memory, which is why warmupBounds
// can ignore the result.
TerrainCacheService::TilePtr TerrainCacheService::loadTileFromDisk(const TileKey& key) {
  QFile file(QString::fromStdString(filePath(key)));
  if (!file.exists()) {
    return nullptr;
  }
  if (!file.open(QIODevice::ReadOnly)) {
    common::logError(common::lcMap(), "TerrainCache: failed to load tile " + tileKey(key) +
                                          " from disk: " + file.errorString().toStdString());
    return nullptr;
  }
  const QByteArray bytes = file.readAll();
  auto [parsed, error] = hovrin::parseDDM(bytesOf(bytes));
  if (!parsed) {
    common::logError(common::lcMap(), "TerrainCache: failed to parse tile " + tileKey(key) +
                                          " from disk: " + error->format());
    return nullptr;
  }
  auto tile = std::make_shared<const hovrin::TileData>(std::move(*parsed));
  keepInMemory(key, tile);
  return tile;
}

common::Task<void> TerrainCacheService::warmupBounds(std::int64_t zoom, double latitude1,
                                                     double longitude1, double latitude2,
                                                     double longitude2) {
  if (cacheDirectory_.empty()) {
    co_return;
  }
  if (!isTileZoom(zoom)) {
    common::logError(common::lcMap(),
                     "TerrainCache: zoom " + std::to_string(zoom) + " is outside the tile scheme");
    co_return;
  }
  std::vector<TileKey> keys;
  tileRangeInBounds(zoom, latitude1, longitude1, latitude2, longitude2)
      .forEach([&](std::int64_t x, std::int64_t y) {
        keys.push_back({zoom, x, y});
      });
  // Reading and parsing block the thread, so the work is split: 20 tiles go as 8, 8 and 4, with
  // other queued work running after each batch.
  for (std::size_t start = 0; start < keys.size(); start += kWarmupBatch) {
    const std::size_t end = std::min(start + kWarmupBatch, keys.size());
    for (std::size_t i = start; i < end; ++i) {
      // Checked just before each load, not when the list is built, because a prefetch may have
      // brought the tile in between batches.
      if (!memoryCache_.contains(keys[i])) {
        loadTileFromDisk(keys[i]);
      }
    }
    co_await laterTurn();
  }
}

// There is no wait in the body, so look-ups and saves on the same thread never see a half-finished
// deletion.
common::Task<void> TerrainCacheService::deleteTilesForBounds(std::vector<TerrainBounds> keep,
                                                             std::int64_t zoom, double latitude1,
                                                             double longitude1, double latitude2,
                                                             double longitude2) {
  if (!isTileZoom(zoom)) {
    common::logError(common::lcMap(),
                     "TerrainCache: zoom " + std::to_string(zoom) + " is outside the tile scheme");
    co_return;
  }
  // Keeping goes by whole tiles, since neighbouring areas share the tiles on their border. If
  // columns 10 to 12 are to go and a kept area covers 12 to 14 in the same rows, 10 and 11 are
  // deleted and 12 stays.
  std::unordered_set<TileKey, TileKeyHash> kept;
  for (const TerrainBounds& bounds : keep) {
    tileRangeInBounds(zoom, bounds.south, bounds.west, bounds.north, bounds.east)
        .forEach([&](std::int64_t x, std::int64_t y) {
          kept.insert({zoom, x, y});
        });
  }
  tileRangeInBounds(zoom, latitude1, longitude1, latitude2, longitude2)
      .forEach([&](std::int64_t x, std::int64_t y) {
        const TileKey key{zoom, x, y};
        if (kept.contains(key)) {
          return;
        }
        // All three places are cleared: the parsed tile, the queued save, which would otherwise
        // write the file again after its removal, and the file itself.
        dropFromMemory(key);
        pendingSaves_.erase(key);
        if (cacheDirectory_.empty()) {
          return;
        }
        QFile file(QString::fromStdString(filePath(key)));
        // Tiles that were never stored are passed over, as remove() would report them as failures.
        // A file that cannot be deleted is logged and the others are still handled.
        if (file.exists() && !file.remove()) {
          common::logError(common::lcMap(), "TerrainCache: failed to delete tile " + tileKey(key) +
                                                " from disk: " + file.errorString().toStdString());
        }
      });
  co_return;
}

}  // namespace lumvane
