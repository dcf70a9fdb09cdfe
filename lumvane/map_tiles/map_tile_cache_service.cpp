/*
 * Keeps map tiles of chosen areas as files on disk and counts, downloads or deletes them by area.
 * An area becomes a range of tile columns and rows at each zoom, and each tile becomes a request
 * that yields its URL, its file path and its key. Prefetching passes the requests to tiles_, which
 * runs fetchTile for them and shares downloads in flight. Deletion marks keys as discarded in the
 * same tiles_, so that a download finishing later does not bring a deleted tile back.
 */
#include "lumvane/map_tiles/map_tile_cache_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_set>
#include <utility>

#include "common/logger/logger.h"
#include "lumvane/support/app_support_folder.h"

namespace lumvane {

namespace {

constexpr std::size_t kPrefetchBatch = 6;
constexpr auto kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr std::chrono::seconds kDownloadTimeout{8};
// Prefetching and both passes of the deletion walk this list; a layer absent from it is neither
// downloaded nor deleted.
constexpr MapTileLayerType kLayers[] = {MapTileLayerType::satellite,
                                        MapTileLayerType::openStreetMap};

// The search resumes behind the inserted text, so a replacement is never scanned again.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// An error page or portal answer must not be cached as a tile forever.
bool isTileImage(const QByteArray& body) {
  // Compares only the leading signature bytes of JPEG and PNG; the rest of the image is not
  // decoded.
  return body.startsWith("\xFF\xD8\xFF") || body.startsWith("\x89PNG\r\n\x1A\n");
}

std::int64_t gridIndex(double value, std::int64_t n) {
  // Written as a negation so that NaN, which fails every comparison, also gives 0 along with
  // negative values.
  if (!(value >= 0.0)) {
    return 0;
  }
  const double last = static_cast<double>(n - 1);
  // The upper bound is tested before the cast, because converting a double too large for the
  // integer type is undefined. With n = 256, a value of 256.0 gives 255.
  return value >= last ? n - 1 : static_cast<std::int64_t>(value);
}

}  // namespace

std::string mapTileNetworkTemplate(MapTileLayerType layer, const std::string& origin) {
  // The imagery path belongs to the layer whose enum value is 0, so reordering the enum would
  // change which map a layer loads.
  return origin + (static_cast<int>(layer) == 0
                       ? "/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}"
                       : "/ArcGIS/rest/services/World_Street_Map/MapServer/tile/{z}/{y}/{x}");
}

hovrin::TileCoordinates clampedTileXYZ(std::int64_t zoom, double latitude, double longitude) {
  // Number of tiles along one side of the grid, 256 at zoom 8. Clamping the zoom first keeps the
  // shift within range.
  const std::int64_t n = std::int64_t{1} << std::clamp<std::int64_t>(zoom, 0, kMaxTileZoom);
  // The projection grows without bound towards the poles; at this latitude the map is square, and
  // y reaches the edge of the grid.
  const double lat = std::clamp(latitude, -85.05112878, 85.05112878);
  const double lon = std::clamp(longitude, -180.0, 180.0);
  const double phi = lat * std::numbers::pi / 180;
  const auto size = static_cast<double>(n);
  // At zoom 8, longitude 0 gives 180 / 360 * 256 = 128, and latitude 0 gives y = 128 as the
  // logarithm is 0. Longitude 180 gives 256, one past the last column, which gridIndex brings back
  // to 255. Rows count from north to south.
  const double x = std::floor((lon + 180) / 360 * size);
  const double y =
      std::floor((1 - std::log(std::tan(phi) + 1 / std::cos(phi)) / std::numbers::pi) / 2 * size);
  return {gridIndex(x, n), gridIndex(y, n)};
}

MapTileCacheService::MapTileCacheService(std::string rootFolder, std::string origin,
                                         HttpClientOptions httpOptions)
    : rootFolder_(std::move(rootFolder)),
      client_(std::move(httpOptions)),
      origin_(std::move(origin)) {}

MapTileCacheService::~MapTileCacheService() = default;

void MapTileCacheService::dispose() { client_.close(); }

bool MapTileCacheService::acceptsMaxZoom(std::int64_t maxZoom) {
  // Too high a zoom is logged, while one below the minimum is refused silently. Callers then do no
  // work: the count is 0, the prefetch list is empty and nothing is deleted.
  if (maxZoom > kMaxTileZoom) {
    common::logError(common::lcMap(), "MapTileCache: zoom " + std::to_string(maxZoom) +
                                          " is outside the tile scheme");
    return false;
  }
  return maxZoom >= kMinMapTileZoom;
}

// Identifies a tile among the downloads in flight, the discarded tiles and the kept set. Layer,
// zoom, x and y must all stay in it, or different tiles would share one download or one deletion
// mark.
std::string MapTileCacheService::tileKey(const MapTileRequest& request) {
  return std::string(mapTileLayerFolder(request.layer)) + "_" + std::to_string(request.zoom) + "_" +
         std::to_string(request.x) + "_" + std::to_string(request.y);
}

std::string MapTileCacheService::fileFor(const MapTileRequest& request) const {
  // The suffix is .jpg for PNG bodies too. This layout has x before y, unlike the network path,
  // and must match offlineUrlTemplateFor, or stored tiles would not be found through the template.
  const QString relative =
      QString::fromUtf8(mapTileLayerFolder(request.layer).data()) +
      QStringLiteral("/%1/%2/%3.jpg").arg(request.zoom).arg(request.x).arg(request.y);
  return QDir::toNativeSeparators(QDir(QString::fromStdString(rootFolder_)).filePath(relative))
      .toStdString();
}

std::string MapTileCacheService::offlineUrlTemplateFor(MapTileLayerType layer) const {
  const QString relative =
      QString::fromUtf8(mapTileLayerFolder(layer).data()) + QStringLiteral("/{z}/{x}/{y}.jpg");
  return QDir::toNativeSeparators(QDir(QString::fromStdString(rootFolder_)).filePath(relative))
      .toStdString();
}

std::string MapTileCacheService::expandUrl(const MapTileRequest& request) const {
  std::string url = mapTileNetworkTemplate(request.layer, origin_);
  replaceAll(url, "{s}", "");
  replaceAll(url, "{z}", std::to_string(request.zoom));
  replaceAll(url, "{x}", std::to_string(request.x));
  replaceAll(url, "{y}", std::to_string(request.y));
  return url;
}

TileRange MapTileCacheService::tileRangeInBounds(std::int64_t zoom, double latitude1,
                                                 double longitude1, double latitude2,
                                                 double longitude2) {
  // The qualification is needed because the member's name hides the free function. The lambda
  // fixes the zoom, leaving a projection of latitude and longitude only.
  return lumvane::tileRangeInBounds(latitude1, longitude1, latitude2, longitude2,
                                    [zoom](double latitude, double longitude) {
                                      return clampedTileXYZ(zoom, latitude, longitude);
                                    });
}

std::int64_t MapTileCacheService::countTilesInBounds(
    double latitude1, double longitude1, double latitude2, double longitude2, std::int64_t maxZoom,
    const std::vector<MapTileLayerType>& layers) const {
  if (layers.empty() || !acceptsMaxZoom(maxZoom)) {
    return 0;
  }
  std::int64_t perLayer = 0;
  for (std::int64_t zoom = kMinMapTileZoom; zoom <= maxZoom; ++zoom) {
    perLayer += tileRangeInBounds(zoom, latitude1, longitude1, latitude2, longitude2).count();
  }
  // The area covers the same tiles in each layer, so one layer is counted and multiplied. With one
  // tile at each of zooms 8, 9 and 10 and two layers, the result is 2 * 3 = 6. A layer listed
  // twice counts twice.
  return static_cast<std::int64_t>(layers.size()) * perLayer;
}

common::Task<MapTilePrefetchResult> MapTileCacheService::prefetchBounds(
    double latitude1, double longitude1, double latitude2, double longitude2,
    CancellationTokenPtr token, std::int64_t maxZoom, PrefetchProgress progress) {
  std::vector<MapTileRequest> requests;
  // A refused zoom still goes through prefetchTileList with an empty list, so the caller gets an
  // ordinary result.
  if (acceptsMaxZoom(maxZoom)) {
    for (const MapTileLayerType layer : kLayers) {
      for (std::int64_t zoom = kMinMapTileZoom; zoom <= maxZoom; ++zoom) {
        tileRangeInBounds(zoom, latitude1, longitude1, latitude2, longitude2)
            .forEach([&](std::int64_t x, std::int64_t y) {
              requests.push_back({layer, zoom, x, y});
            });
      }
    }
  }
  auto result =
      co_await prefetchTileList(std::move(requests), std::move(token), std::move(progress));
  co_return result;
}

common::Task<MapTilePrefetchResult> MapTileCacheService::prefetchTileList(
    std::vector<MapTileRequest> requests, CancellationTokenPtr token, PrefetchProgress progress) {
  // Held in a named local so that it lives in the coroutine frame until the prefetch has finished.
  // fetchTile takes its request by value, so each fetch owns its copy while suspended.
  const std::function<common::Task<bool>(const MapTileRequest&)> fetch =
      [this](const MapTileRequest& request) { return fetchTile(request); };
  auto result = co_await tiles_.prefetch<MapTilePrefetchResult>(
      std::move(requests), kPrefetchBatch, true, std::move(token), std::move(progress), fetch);
  co_return result;
}

common::Task<bool> MapTileCacheService::fetchTile(MapTileRequest request) {
  const QFileInfo file(QString::fromStdString(fileFor(request)));
  // An empty file counts as missing and is downloaded again; a file with content is accepted
  // without reading it.
  if (file.isFile() && file.size() >= 1) {
    co_return true;
  }
  std::string key = tileKey(request);
  // A second caller for the same tile waits for the first download and gets its outcome. Nothing
  // in this method suspends between this check and the call to share, so on the loop thread no
  // other fetch can slip in between.
  if (const auto pending = tiles_.inFlight(key)) {
    const common::Completer<bool> shared = *pending;
    const bool written = co_await shared;
    co_return written;
  }
  // The key is copied into the download here, before the next statement moves it away.
  auto download = downloadAndCacheTile(request, key);
  const bool written = co_await tiles_.share(std::move(key), std::move(download), false);
  co_return written;
}

common::Task<bool> MapTileCacheService::downloadAndCacheTile(MapTileRequest request,
                                                             std::string key) {
  const std::string url = expandUrl(request);
  // Obtained before the request, because the service may be destroyed while the request is
  // suspended. The check after the await must come before any use of a member.
  const common::OwnerToken::Watch owner = tiles_.owner();
  auto [response, error] = co_await client_.get(url, kDownloadTimeout);
  if (!owner.alive()) {
    co_return false;
  }
  if (!response) {
    common::logError(common::lcMap(), "MapTileCache: failed to load tile " + key + " from " + url,
                     error);
    co_return false;
  }
  if (response->status != 200 || response->body.isEmpty()) {
    common::logError(common::lcMap(),
                     "MapTileCache: HTTP " + std::to_string(response->status) + " for " + url);
    co_return false;
  }
  if (!isTileImage(response->body)) {
    common::logError(common::lcMap(),
                     "MapTileCache: HTTP 200 for " + url + " is not a JPEG or PNG image");
    co_return false;
  }
  // A deletion may have run during the request. From here to the commit nothing suspends, so a
  // deletion on the loop thread comes either before this check and is seen, or after the file
  // exists and removes it.
  if (tiles_.isDiscarded(key)) {
    co_return false;
  }
  const QString path = QString::fromStdString(fileFor(request));
  if (auto folderError = makeOwnerOnlyFolders(QFileInfo(path).absolutePath().toStdString())) {
    common::logError(common::lcMap(), "MapTileCache: failed to load tile " + key + " from " + url,
                     folderError);
    co_return false;
  }
  // Written under a temporary name and renamed, so a crash never leaves a torn tile behind.
  QSaveFile file(path);
  // The steps run in order and stop at the first failure. Permissions are narrowed before any
  // content is written, a short write counts as a failure, and only commit puts the file under its
  // final name, so a failure before it leaves the old file untouched.
  if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kOwnerOnlyFile) ||
      file.write(response->body) != response->body.size() || !file.commit()) {
    const std::string reason =
        "cannot write " + path.toStdString() + ": " + file.errorString().toStdString();
    common::logError(common::lcMap(), "MapTileCache: failed to load tile " + key + " from " + url,
                     std::string_view(reason));
    co_return false;
  }
  co_return true;
}

common::Task<void> MapTileCacheService::deleteTilesForBounds(std::int64_t maxZoom,
                                                             std::vector<TerrainBounds> keep,
                                                             double latitude1, double longitude1,
                                                             double latitude2, double longitude2) {
  if (!acceptsMaxZoom(maxZoom)) {
    co_return;
  }
  // All kept areas are collected before the first deletion, since a tile on a border can belong to
  // several areas. Only zooms up to maxZoom are gathered, the same ones that the second pass
  // deletes.
  std::unordered_set<std::string> kept;
  for (const MapTileLayerType layer : kLayers) {
    for (std::int64_t zoom = kMinMapTileZoom; zoom <= maxZoom; ++zoom) {
      for (const TerrainBounds& bounds : keep) {
        tileRangeInBounds(zoom, bounds.south, bounds.west, bounds.north, bounds.east)
            .forEach([&](std::int64_t x, std::int64_t y) {
              kept.insert(tileKey({layer, zoom, x, y}));
            });
      }
    }
  }
  for (const MapTileLayerType layer : kLayers) {
    for (std::int64_t zoom = kMinMapTileZoom; zoom <= maxZoom; ++zoom) {
      tileRangeInBounds(zoom, latitude1, longitude1, latitude2, longitude2)
          .forEach([&](std::int64_t x, std::int64_t y) {
            const MapTileRequest request{layer, zoom, x, y};
            const std::string key = tileKey(request);
            if (kept.contains(key)) {
              return;
            }
            // Marked even when no file exists, as the tile may still be downloading;
            // downloadAndCacheTile checks the mark before writing.
            tiles_.discard(key);
            QFile file(QString::fromStdString(fileFor(request)));
            // A missing file is no error, and a failed removal is logged without stopping the
            // remaining deletions.
            if (file.exists() && !file.remove()) {
              common::logError(common::lcMap(),
                               "MapTileCache: failed to delete tile " + key +
                                   " from disk: " + file.errorString().toStdString());
            }
          });
    }
  }
  co_return;
}

}  // namespace lumvane
