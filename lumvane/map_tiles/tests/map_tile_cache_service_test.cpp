/*
 * Runs the tile cache against a loopback TLS server and a temporary folder, and checks what it
 * counts, downloads, reuses, logs and deletes. The fixture answers a request with a body made from
 * its path unless a scripted reply is set, so a file's content shows which address filled it.
 * Tests that act in the middle of a download have the server hold its replies, wait until the
 * expected number is held, act, and only then release them or spin to the end. Results are
 * compared as total tiles, tiles available and whether the prefetch was cancelled.
 */
#include "lumvane/map_tiles/map_tile_cache_service.h"

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/async/fake_scheduler.h"
#include "common/logger/logger.h"
#include "common/testing/log_file.h"
#include "lumvane/net/tests/loopback_http_server.h"

namespace lumvane {
namespace {

using ::testing::HasSubstr;
using testing::LoopbackHttpServer;
using testing::LoopbackReply;
using testing::spinUntil;

// With this point as both corners, a rectangle covers one tile per zoom and layer, which keeps the
// expected totals small.
constexpr double kLat = 47.3769;
constexpr double kLon = 8.5417;
constexpr std::string_view kImagery = "/ArcGIS/rest/services/World_Imagery/MapServer/tile/";
constexpr std::string_view kStreet = "/ArcGIS/rest/services/World_Street_Map/MapServer/tile/";

// Begins with the JPEG start bytes FF D8 FF, without which the cache rejects a body; the path
// after them makes the content differ from tile to tile.
QByteArray jpegFor(const std::string& path) {
  return QByteArray("\xFF\xD8\xFF\xE0") + QByteArray::fromStdString(path);
}

// The mask drops the file type and keeps the permission bits. If stat fails the test is marked
// failed and the zeroed struct gives 0.
unsigned modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

class MapTileCacheTest : public ::testing::Test {
 protected:
  // The handler looks at scripted_ on each request, so a test can set or replace the reply after
  // the server has started.
  MapTileCacheTest() : server_(true) {
    logFile_ = dir_.filePath(QStringLiteral("test.log")).toStdString();
    common::initLogger(logFile_);
    root_ = dir_.filePath(QStringLiteral("map_tiles")).toStdString();
    server_.setHandler([this](const std::string& path) {
      if (scripted_) {
        return *scripted_;
      }
      return LoopbackReply{200, jpegFor(path)};
    });
  }
  // This body runs before the members are destroyed, so the log is shut down while its temporary
  // folder still exists.
  ~MapTileCacheTest() override { common::shutdownLogger(); }

  // Each call gives a new service over the same folder and server, so a test can destroy one
  // midway or start again on the files already there.
  std::unique_ptr<MapTileCacheService> makeService() const {
    return std::make_unique<MapTileCacheService>(
        root_, server_.origin(),
        HttpClientOptions{.caCertificates = LoopbackHttpServer::certificateAuthority()});
  }

  // Runs one prefetch to its end and takes the result. Without a token it passes a fresh one that
  // nothing cancels.
  MapTilePrefetchResult prefetch(MapTileCacheService& service, double lat1, double lon1,
                                 double lat2, double lon2, std::int64_t maxZoom,
                                 CancellationTokenPtr token = {}, PrefetchProgress progress = {}) {
    auto task = service.prefetchBounds(
        lat1, lon1, lat2, lon2, token ? token : std::make_shared<DownloadCancellationToken>(),
        maxZoom, std::move(progress));
    EXPECT_TRUE(spinUntil([&] { return task.done(); }));
    return task.takeResult();
  }

  // On disk the column is a folder and the row is the file name, z/x/y.jpg, whereas the server's
  // paths put the row first, z/y/x.
  std::string tileFile(std::string_view layer, std::int64_t z, std::int64_t x,
                       std::int64_t y) const {
    return root_ + "/" + std::string(layer) + "/" + std::to_string(z) + "/" + std::to_string(x) +
           "/" + std::to_string(y) + ".jpg";
  }
  static bool exists(const std::string& path) {
    return QFile::exists(QString::fromStdString(path));
  }

  std::string log() const { return common::readWholeFile(logFile_); }

  // Members are destroyed in reverse order, so the scheduler and the folder are still there when
  // the server goes.
  common::FakeScheduler scheduler_;
  QTemporaryDir dir_;
  std::string logFile_;
  std::string root_;
  LoopbackHttpServer server_;
  // When set, this answers each request whatever its path, so both layers get the same reply.
  std::optional<LoopbackReply> scripted_;
};

// Counting starts at zoom 8: a maximum of 7 gives 0, 8 gives one tile on each of two layers, and
// 10 gives three zooms times two layers, 6. One layer alone gives 3, and an empty layer list gives
// 0.
TEST_F(MapTileCacheTest, CountsBothLayersOverEveryZoom) {
  const auto service = makeService();
  EXPECT_EQ(service->countTilesInBounds(kLat, kLon, kLat, kLon, 7), 0);
  EXPECT_EQ(service->countTilesInBounds(kLat, kLon, kLat, kLon, 8), 2);
  EXPECT_EQ(service->countTilesInBounds(kLat, kLon, kLat, kLon, 10), 6);
  EXPECT_EQ(service->countTilesInBounds(kLat, kLon, kLat, kLon, 10, {MapTileLayerType::satellite}),
            3);
  EXPECT_EQ(service->countTilesInBounds(kLat, kLon, kLat, kLon, 10, {}), 0);
  EXPECT_EQ(service->countTilesInBounds(kLat, kLon, kLat, kLon, 64), 0);
  // The poles and the 180th meridian are at or beyond the edge of the tile grid and are pulled to
  // its first or last index. At zoom 8 the last index is 255, so the north-east corner is column
  // 255, row 0.
  for (const std::int64_t zoom : {0, 8, 17, 30}) {
    const std::int64_t last = (std::int64_t{1} << zoom) - 1;
    EXPECT_EQ(clampedTileXYZ(zoom, 90, 180), (hovrin::TileCoordinates{last, 0}));
    EXPECT_EQ(clampedTileXYZ(zoom, -90, -180), (hovrin::TileCoordinates{0, last}));
  }
  // Coordinates that are not numbers end at tile 0, 0 instead of an arbitrary index.
  EXPECT_EQ(clampedTileXYZ(8, std::nan(""), std::nan("")), (hovrin::TileCoordinates{0, 0}));
  EXPECT_EQ(service->offlineUrlTemplateFor(MapTileLayerType::openStreetMap),
            QDir::toNativeSeparators(QString::fromStdString(root_ + "/osm/{z}/{x}/{y}.jpg"))
                .toStdString());
}

TEST_F(MapTileCacheTest, DownloadsEachTileOnceAndReusesTheFile) {
  auto service = makeService();
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  const MapTilePrefetchResult result =
      prefetch(*service, kLat, kLon, kLat, kLon, 9, {},
               [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); });
  // Zooms 8 and 9 on two layers make four tiles. They fit in one batch, so progress is heard once,
  // as 4 of 4.
  EXPECT_EQ(result, (MapTilePrefetchResult{4, 4, false}));
  EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{4, 4}}));
  const hovrin::TileCoordinates z8 = clampedTileXYZ(8, kLat, kLon);
  const std::string path8 = "8/" + std::to_string(z8.y) + "/" + std::to_string(z8.x);
  EXPECT_THAT(server_.requests(), ::testing::Contains(std::string(kImagery) + path8));
  EXPECT_THAT(server_.requests(), ::testing::Contains(std::string(kStreet) + path8));
  const std::string osmFile = tileFile("osm", 8, z8.x, z8.y);
  QFile written(QString::fromStdString(osmFile));
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll(), jpegFor(std::string(kStreet) + path8));
  written.close();
  EXPECT_EQ(modeOf(osmFile), 0600u);
  EXPECT_EQ(modeOf(root_ + "/osm/8/" + std::to_string(z8.x)), 0700u);
  EXPECT_EQ(modeOf(root_ + "/osm"), 0700u);

  // The second number counts tiles available, not downloads made: files already on disk give 4 of
  // 4 while the request count stays at 4.
  EXPECT_EQ(prefetch(*service, kLat, kLon, kLat, kLon, 9), (MapTilePrefetchResult{4, 4, false}));
  EXPECT_EQ(server_.requests().size(), 4U);

  // An empty file is not a tile.
  ASSERT_TRUE(written.open(QIODevice::WriteOnly | QIODevice::Truncate));
  written.close();
  // Only the emptied file is fetched again, which makes 4 + 1 = 5 requests.
  EXPECT_EQ(prefetch(*service, kLat, kLon, kLat, kLon, 9), (MapTilePrefetchResult{4, 4, false}));
  EXPECT_EQ(server_.requests().size(), 5U);
  EXPECT_GT(QFileInfo(QString::fromStdString(osmFile)).size(), 0);
}

// Both prefetches start while the replies are held, so the second finds the first one's downloads
// still running. Together they want four tiles but send two requests, and each still counts both
// tiles as its own.
TEST_F(MapTileCacheTest, ConcurrentPrefetchesShareOneDownloadPerTile) {
  auto service = makeService();
  scripted_ = LoopbackReply::held();
  scripted_->body = jpegFor("x");
  auto first = service->prefetchBounds(kLat, kLon, kLat, kLon,
                                       std::make_shared<DownloadCancellationToken>(), 8, {});
  auto second = service->prefetchBounds(kLat, kLon, kLat, kLon,
                                        std::make_shared<DownloadCancellationToken>(), 8, {});
  ASSERT_TRUE(spinUntil([&] { return server_.held() == 2; }));
  server_.release();
  ASSERT_TRUE(spinUntil([&] { return first.done() && second.done(); }));
  EXPECT_EQ(first.takeResult(), (MapTilePrefetchResult{2, 2, false}));
  EXPECT_EQ(second.takeResult(), (MapTilePrefetchResult{2, 2, false}));
  EXPECT_EQ(server_.requests().size(), 2U);
}

TEST_F(MapTileCacheTest, FailedDownloadsAreLoggedAndWriteNothing) {
  const hovrin::TileCoordinates z8 = clampedTileXYZ(8, kLat, kLon);
  const std::string url = server_.origin() + std::string(kImagery) + "8/" + std::to_string(z8.y) +
                          "/" + std::to_string(z8.x);
  struct Case {
    LoopbackReply reply;
    std::string logged;
  };
  // The expected texts name the satellite tile. The line break after the address in the empty-body
  // case tells that message from the one that goes on with "is not a JPEG". The 9 MiB body is
  // above the 8 MiB default of HttpClientOptions.
  const std::vector<Case> cases = {
      {{404, "no"}, "MapTileCache: HTTP 404 for " + url},
      {{500, "no"}, "MapTileCache: HTTP 500 for " + url},
      {{200, ""}, "MapTileCache: HTTP 200 for " + url + "\n"},
      {{200, "<html>sign in</html>"}, "MapTileCache: HTTP 200 for " + url + " is not a JPEG"},
      {{200, jpegFor("x"), false, -1, "gzip"},
       "MapTileCache: failed to load tile satellite_8_" + std::to_string(z8.x) + "_" +
           std::to_string(z8.y) + " from " + url},
      {{200, QByteArray(9 * 1024 * 1024, '\xFF')},
       "MapTileCache: failed to load tile satellite_8_" + std::to_string(z8.x) + "_" +
           std::to_string(z8.y) + " from " + url},
  };
  for (const Case& failure : cases) {
    auto service = makeService();
    scripted_ = failure.reply;
    // A failed download leaves the prefetch running to its end: the total stays 2, none are
    // available, and it does not count as cancelled.
    EXPECT_EQ(prefetch(*service, kLat, kLon, kLat, kLon, 8), (MapTilePrefetchResult{2, 0, false}));
    EXPECT_THAT(log(), HasSubstr(failure.logged));
  }
  EXPECT_FALSE(exists(tileFile("satellite", 8, z8.x, z8.y)));
  EXPECT_FALSE(exists(tileFile("osm", 8, z8.x, z8.y)));
}

TEST_F(MapTileCacheTest, CancellingDuringTheLastBatchIsReported) {
  auto service = makeService();
  const auto token = std::make_shared<DownloadCancellationToken>();
  // Two tiles per zoom 8 and 9 point: one batch of 4.
  const MapTilePrefetchResult result =
      prefetch(*service, kLat, kLon, kLat, kLon, 9, token,
               [&](std::int64_t, std::int64_t) { token->cancel(); });
  // The token is cancelled from the progress call, when the only batch has finished. The four
  // tiles still count, but the result must say that the prefetch was cancelled.
  EXPECT_EQ(result, (MapTilePrefetchResult{4, 4, true}));
  const auto early = std::make_shared<DownloadCancellationToken>();
  early->cancel();
  // One degree further south lies in other tiles, so the files cached above cannot count. The
  // total is worked out even when the token was cancelled before the start.
  EXPECT_EQ(prefetch(*service, kLat - 1, kLon, kLat - 1, kLon, 9, early),
            (MapTilePrefetchResult{4, 0, true}));
}

TEST_F(MapTileCacheTest, DeletionKeepsTilesSharedWithKeptAreasOnEveryLayerAndZoom) {
  auto service = makeService();
  // Two neighbouring zoom-10 columns; at zoom 8 and 9 both points share one tile.
  const double west = kLon;
  // A zoom-10 column is 360/1024 degrees wide, so this is exactly one column further east: 536
  // becomes 537. Halving the index per zoom gives column 268 at zoom 9 and 134 at zoom 8 for both
  // points.
  const double east = kLon + 360.0 / 1024;
  prefetch(*service, kLat, west, kLat, east, 10);
  const TerrainBounds kept{kLat, east, kLat, east};
  auto removal = service->deleteTilesForBounds(10, {kept}, kLat, west, kLat, east);
  // The removal is complete when the call returns; nothing is spun in between.
  ASSERT_TRUE(removal.done());
  for (const std::string_view layer : {"satellite", "osm"}) {
    for (const std::int64_t zoom : {8, 9, 10}) {
      const hovrin::TileCoordinates keptTile = clampedTileXYZ(zoom, kLat, east);
      EXPECT_TRUE(exists(tileFile(layer, zoom, keptTile.x, keptTile.y))) << layer << zoom;
    }
    // Only at zoom 10 does the western point have a tile of its own, so that is the one deleted on
    // each layer. Its column folder stays, though it is now empty.
    const hovrin::TileCoordinates gone = clampedTileXYZ(10, kLat, west);
    EXPECT_FALSE(exists(tileFile(layer, 10, gone.x, gone.y))) << layer;
    EXPECT_TRUE(QDir(QString::fromStdString(root_ + "/" + std::string(layer) + "/10/" +
                                            std::to_string(gone.x)))
                    .exists());
  }
}

TEST_F(MapTileCacheTest, DeletionDiscardsADownloadStillInFlight) {
  auto service = makeService();
  scripted_ = LoopbackReply::held();
  scripted_->body = jpegFor("x");
  auto task = service->prefetchBounds(kLat, kLon, kLat, kLon,
                                      std::make_shared<DownloadCancellationToken>(), 8, {});
  ASSERT_TRUE(spinUntil([&] { return server_.held() == 2; }));
  // The deletion comes while both replies are held, when there is no file to remove yet. The
  // bodies released afterwards are valid tiles, but they must neither be written nor counted, or
  // the deleted area would reappear on disk.
  auto removal = service->deleteTilesForBounds(8, {}, kLat, kLon, kLat, kLon);
  server_.release();
  ASSERT_TRUE(spinUntil([&] { return task.done(); }));
  EXPECT_EQ(task.takeResult(), (MapTilePrefetchResult{2, 0, false}));
  const hovrin::TileCoordinates z8 = clampedTileXYZ(8, kLat, kLon);
  EXPECT_FALSE(exists(tileFile("satellite", 8, z8.x, z8.y)));
  EXPECT_FALSE(exists(tileFile("osm", 8, z8.x, z8.y)));
}

// The service goes in the turn that failed its downloads; the prefetch resumes afterwards and
// neither unregisters them from nor starts a new batch on the freed service.
TEST_F(MapTileCacheTest, PrefetchOutlivingItsServiceLeavesItAlone) {
  auto service = makeService();
  scripted_ = LoopbackReply::held();
  // Both layers at zooms 8 to 11: eight tiles, a batch of six first.
  auto task = service->prefetchBounds(kLat, kLon, kLat, kLon, {}, 11, {});
  ASSERT_TRUE(spinUntil([&] { return server_.held() == 6; }));
  service->dispose();
  service.reset();
  ASSERT_TRUE(spinUntil([&] { return task.done(); }));
  // No token was passed, yet losing the service is reported as a cancellation. The two tiles of
  // the batch that never started still belong to the total of 8.
  EXPECT_EQ(task.takeResult(), (MapTilePrefetchResult{8, 0, true}));
}

TEST_F(MapTileCacheTest, DisposedServiceFailsLaterDownloads) {
  auto service = makeService();
  service->dispose();
  // Unlike a service that goes during a prefetch, one disposed beforehand gives plain failures:
  // both tiles are tried, the client refuses them before anything reaches the server, and the
  // result is not marked as cancelled.
  EXPECT_EQ(prefetch(*service, kLat, kLon, kLat, kLon, 8), (MapTilePrefetchResult{2, 0, false}));
  EXPECT_THAT(log(), HasSubstr("HTTP client is closed"));
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace lumvane
