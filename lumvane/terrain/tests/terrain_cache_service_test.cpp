/*
 * Runs the terrain tile cache against a loopback HTTP server and a temporary folder, through
 * download, memory, disk, restart, failure, cancellation and deletion. The fixture owns the
 * server, the folder, the log file and a fake scheduler; tests build services on top, and a second
 * service on the same folder plays the program started again. Tests wait for a task with finish()
 * or spinUntil(), and background saves get their turn when the scheduler is drained, which has to
 * come before a look for tile files. Outcomes are read from the prefetch result, the server's
 * request list, the folder and the log.
 */
#include "lumvane/terrain/terrain_cache_service.h"

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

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
using namespace std::chrono_literals;

// Zurich: tile (8580, 5737) at zoom 14.
constexpr double kLat = 47.3769;
// A column at zoom 14 is 360 / 16384 = 0.02197 degrees wide and this longitude lies at column
// 8580.74. Adding 0.02 therefore reaches 8581.65, one column on, and adding 0.05 reaches 8583.02,
// three columns on.
constexpr double kLon = 8.5417;

// Packs the heights as raw 4-byte floats in the byte order of the host: four heights give 16
// bytes, three give 12.
QByteArray ddm(std::initializer_list<float> heights) {
  QByteArray bytes(static_cast<qsizetype>(heights.size() * 4), '\0');
  std::memcpy(bytes.data(), heights.begin(), static_cast<std::size_t>(bytes.size()));
  return bytes;
}

// A 2 x 2 tile whose heights name its column, so a lookup shows which tile answered.
QByteArray tileFor(std::int64_t x) {
  // A float holds whole numbers exactly up to 2^24, so a column such as 8580 comes back unchanged
  // and the tests may compare heights with ==.
  const auto base = static_cast<float>(x);
  return ddm({base, base, base, base});
}

// A failed stat is reported but does not stop the test; the zeroed struct then yields mode 0
// instead of stray memory. The mask drops the file type bits and leaves the permissions.
unsigned modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

class TerrainCacheTest : public ::testing::Test {
 protected:
  // The cache folder is made here with default permissions, before a service exists, so the later
  // check for 0700 shows that the service narrows a folder it finds. The handler goes through
  // answer() for each request, so a test can change scripted_ at a later point and still take
  // effect.
  TerrainCacheTest() : server_(true) {
    logFile_ = dir_.filePath(QStringLiteral("test.log")).toStdString();
    common::initLogger(logFile_);
    cacheDir_ = dir_.filePath(QStringLiteral("terrain_tiles")).toStdString();
    QDir().mkpath(QString::fromStdString(cacheDir_));
    server_.setHandler([this](const std::string& path) { return answer(path); });
  }
  // The body runs before the members are destroyed, so the logger shuts down while dir_ still
  // holds its file.
  ~TerrainCacheTest() override { common::shutdownLogger(); }

  hovrin::StoreConfig config() const {
    hovrin::StoreConfig store = hovrin::StoreConfig::elevation();
    // The row comes before the column in this path, which is why answer() reads the column from
    // the last segment.
    store.urlTemplate = server_.origin() + "/{s}/srtm/{z}/{y}/{x}.ddm";
    return store;
  }

  // An empty `dir` gives a service that keeps its tiles in memory only. Services made with the
  // same folder share nothing but the files in it.
  std::unique_ptr<TerrainCacheService> makeService(std::string dir) const {
    return std::make_unique<TerrainCacheService>(
        std::move(dir), config(),
        HttpClientOptions{.caCertificates = LoopbackHttpServer::certificateAuthority()});
  }

  // "/<s>/srtm/14/<y>/<x>.ddm" answers the tile of column x unless a reply is scripted.
  LoopbackReply answer(const std::string& path) {
    // A scripted reply wins for each path and stays in force until a test replaces it.
    if (scripted_) {
      return *scripted_;
    }
    // For "/b/srtm/14/5737/8580.ddm" the text after the last slash is "8580.ddm"; stoll stops at
    // the dot and gives 8580.
    const std::size_t slash = path.rfind('/');
    return LoopbackReply{200, tileFor(std::stoll(path.substr(slash + 1)))};
  }

  template <typename T>
  T finish(common::Task<T>& task) {
    EXPECT_TRUE(spinUntil([&] { return task.done(); }));
    return task.takeResult();
  }
  // A Task<void> has no result to take. The compiler prefers this overload to the template because
  // a non-template function wins an equal match.
  void finish(common::Task<void>& task) {
    EXPECT_TRUE(spinUntil([&] { return task.done(); }));
  }

  // A missing token is replaced by a fresh one that nobody cancels. Progress is appended to
  // progress_, which is not cleared between calls.
  TerrainPrefetchResult prefetch(TerrainCacheService& service, double lat1, double lon1,
                                 double lat2, double lon2, CancellationTokenPtr token = {}) {
    auto task = service.prefetchBounds(
        lat1, lon1, lat2, lon2, token ? token : std::make_shared<DownloadCancellationToken>(),
        [this](std::int64_t done, std::int64_t total) { progress_.emplace_back(done, total); });
    auto result = finish(task);
    // The result is out before the background saves have run, so the scheduler is drained here;
    // without it a caller could not rely on finding the tile files.
    scheduler_.runUntilIdle();
    return result;
  }

  // Must match the service's own file naming, with the zoom fixed at 14: column 8580 and row 5737
  // give 14_8580_5737.bin.
  std::string tileFile(std::int64_t x, std::int64_t y) const {
    return QDir(QString::fromStdString(cacheDir_))
        .filePath(QStringLiteral("14_%1_%2.bin").arg(x).arg(y))
        .toStdString();
  }
  static bool exists(const std::string& path) {
    return QFile::exists(QString::fromStdString(path));
  }

  std::string log() const { return common::readWholeFile(logFile_); }

  // Declared first, so it is built before the other members and destroyed after them.
  common::FakeScheduler scheduler_;
  QTemporaryDir dir_;
  std::string logFile_;
  std::string cacheDir_;
  LoopbackHttpServer server_;
  std::optional<LoopbackReply> scripted_;
  std::vector<std::pair<std::int64_t, std::int64_t>> progress_;
};

TEST_F(TerrainCacheTest, DownloadsRotateSubdomainsAndServeFromMemoryThenDisk) {
  auto service = makeService(cacheDir_);
  EXPECT_FALSE(service->getCachedElevation(kLat, kLon));
  // Two columns by two rows around the point.
  const TerrainPrefetchResult result = prefetch(*service, kLat, kLon, kLat - 0.01, kLon + 0.02);
  EXPECT_EQ(result, (TerrainPrefetchResult{4, 4, false}));
  // Four tiles fit into a single batch of five, hence one progress call.
  EXPECT_EQ(progress_, (std::vector<std::pair<std::int64_t, std::int64_t>>{{4, 4}}));
  // Subdomains in the order of the tiles (x outer, y inner); a batch may arrive in any order.
  EXPECT_THAT(server_.requests(), ::testing::UnorderedElementsAre(
                                      "/b/srtm/14/5737/8580.ddm", "/c/srtm/14/5738/8580.ddm",
                                      "/a/srtm/14/5737/8581.ddm", "/b/srtm/14/5738/8581.ddm"));
  EXPECT_EQ(service->getCachedElevation(kLat, kLon), 8580.0);
  EXPECT_TRUE(exists(tileFile(8580, 5737)));
  EXPECT_EQ(modeOf(tileFile(8580, 5737)), 0600u);
  EXPECT_EQ(modeOf(cacheDir_), 0700u) << "the cache folder stays open to others";

  // Memory hit: no new request.
  EXPECT_EQ(prefetch(*service, kLat, kLon, kLat, kLon), (TerrainPrefetchResult{1, 1, false}));
  // Still four requests: the second prefetch counts its tile as fetched because it is available,
  // not because it was downloaded.
  EXPECT_EQ(server_.requests().size(), 4U);

  // A new process: nothing in memory until a warm-up, which reads the disk only.
  auto restarted = makeService(cacheDir_);
  EXPECT_FALSE(restarted->getCachedElevation(kLat, kLon));
  auto warmup = restarted->warmupBounds(14, kLat, kLon, kLat - 0.01, kLon + 0.02);
  finish(warmup);
  EXPECT_EQ(restarted->getCachedElevation(kLat, kLon), 8580.0);
  EXPECT_EQ(prefetch(*restarted, kLat, kLon, kLat - 0.01, kLon + 0.02),
            (TerrainPrefetchResult{4, 4, false}));
  EXPECT_EQ(server_.requests().size(), 4U);
}

TEST_F(TerrainCacheTest, FailedDownloadsAreLoggedAndLeaveNothingBehind) {
  struct Case {
    LoopbackReply reply;
    std::string logged;
  };
  // Each case below makes its own service, so the rotation of subdomains starts over and the first
  // request goes to "b" each time.
  const std::string url = server_.origin() + "/b/srtm/14/5737/8580.ddm";
  // The cases fail at different stages: a bad status, a body of three heights that arrives but
  // does not parse, and bodies that do not load, such as one of 9 MiB.
  const std::vector<Case> cases = {
      {{404, "missing"}, "TerrainCache: HTTP 404 for " + url},
      {{500, "broken"}, "TerrainCache: HTTP 500 for " + url},
      {{200, ddm({1, 2, 3})}, "TerrainCache: failed to parse tile 14_8580_5737: "},
      {{200, QByteArray(9 * 1024 * 1024, 'x')},
       "TerrainCache: failed to load tile 14_8580_5737 from " + url},
      {{200, "0123", false, 2}, "TerrainCache: failed to load tile 14_8580_5737 from " + url},
  };
  for (const Case& failure : cases) {
    auto service = makeService(cacheDir_);
    scripted_ = failure.reply;
    // A failed download lowers the fetched count but does not mark the prefetch as cancelled, and
    // the task still ends normally.
    EXPECT_EQ(prefetch(*service, kLat, kLon, kLat, kLon), (TerrainPrefetchResult{1, 0, false}));
    EXPECT_FALSE(service->getCachedElevation(kLat, kLon));
    EXPECT_FALSE(exists(tileFile(8580, 5737)));
    EXPECT_THAT(log(), HasSubstr(failure.logged));
  }
}

TEST_F(TerrainCacheTest, TimeLimitEndsAStalledDownload) {
  auto service = makeService(cacheDir_);
  scripted_ = LoopbackReply::held();
  auto task = service->prefetchBounds(kLat, kLon, kLat, kLon,
                                      std::make_shared<DownloadCancellationToken>(), {});
  // The request has to be waiting at the server before the clock moves, so that the time limit
  // strikes a download already under way.
  ASSERT_TRUE(spinUntil([&] { return server_.held() == 1; }));
  // Fake time, so the test does not really wait three seconds.
  scheduler_.advance(3s);
  EXPECT_EQ(finish(task), (TerrainPrefetchResult{1, 0, false}));
  EXPECT_THAT(log(), HasSubstr("TerrainCache: failed to load tile 14_8580_5737 from "));
  EXPECT_THAT(log(), HasSubstr("timed out"));
  // Giving up must also close the connection, not just end the task.
  EXPECT_TRUE(spinUntil([&] { return server_.openConnections() == 0; }));
}

TEST_F(TerrainCacheTest, WithoutAServerEveryDownloadFailsWithOneClearError) {
  // A value set on the machine running the test would supply a server, so it is removed before the
  // configuration is built.
  qunsetenv("LUMVANE_TERRAIN_TILE_HOST");
  // Built directly because config() would put in the loopback url.
  TerrainCacheService service("", hovrin::StoreConfig::elevation());
  auto task = service.prefetchBounds(kLat, kLon, kLat, kLon,
                                     std::make_shared<DownloadCancellationToken>(), {});
  EXPECT_EQ(finish(task), (TerrainPrefetchResult{1, 0, false}));
  EXPECT_THAT(log(), HasSubstr("TerrainCache: failed to load tile 14_8580_5737 from unknown url. "
                               "No elevation tile server is configured (set "
                               "LUMVANE_TERRAIN_TILE_HOST)"));
}

TEST_F(TerrainCacheTest, WithoutACacheFolderTilesStayInMemoryOnly) {
  auto service = makeService("");
  EXPECT_EQ(prefetch(*service, kLat, kLon, kLat, kLon), (TerrainPrefetchResult{1, 1, false}));
  EXPECT_EQ(service->getCachedElevation(kLat, kLon), 8580.0);
  EXPECT_TRUE(QDir(QString::fromStdString(cacheDir_)).isEmpty());
}

TEST_F(TerrainCacheTest, CancellationIsReadBeforeEachBatch) {
  const double east = kLon + 0.05;
  const double south = kLat - 0.05;
  const std::int64_t total = makeService("")->countTilesInBounds(kLat, kLon, south, east);
  ASSERT_GT(total, 10);
  // Rounds down to a multiple of the batch size of five. Subtracting 1 first matters when the
  // total divides evenly: 16 tiles give 15, and 15 tiles give 10, not 15.
  const auto lastBatchStart = static_cast<std::size_t>((total - 1) / 5 * 5);
  struct Case {
    std::size_t cancelAfterRequests;
    TerrainPrefetchResult expected;
  };
  // Cancelled during the first batch, that batch still counts; during the last, nobody reads it.
  for (const Case& run :
       {Case{1, {total, 5, true}}, Case{lastBatchStart + 1, {total, total, false}}}) {
    auto service = makeService("");
    // Holding the replies keeps a batch open until release(), so the token can be cancelled while
    // that batch is in flight.
    server_.setHandler([&](const std::string& path) {
      LoopbackReply reply = answer(path);
      reply.hold = true;
      return reply;
    });
    const auto token = std::make_shared<DownloadCancellationToken>();
    // The server's request list keeps growing over both runs, so each run counts from where it
    // started.
    const std::size_t before = server_.requests().size();
    auto task = service->prefetchBounds(kLat, kLon, south, east, token, {});
    while (!task.done()) {
      ASSERT_TRUE(spinUntil([&] { return server_.held() > 0 || task.done(); }));
      if (server_.requests().size() - before >= run.cancelAfterRequests) {
        token->cancel();
      }
      // Batches do not overlap: the next one starts only after the five downloads before it have
      // ended.
      EXPECT_LE(server_.held(), 5);
      server_.release();
    }
    EXPECT_EQ(task.takeResult(), run.expected);
  }
}

// The service goes in the turn that failed its downloads; the prefetch resumes afterwards and
// neither unregisters them from nor starts a new batch on the freed service.
TEST_F(TerrainCacheTest, PrefetchOutlivingItsServiceLeavesItAlone) {
  const double east = kLon + 0.05;
  const double south = kLat - 0.05;
  auto service = makeService(cacheDir_);
  const std::int64_t total = service->countTilesInBounds(kLat, kLon, south, east);
  // More than one batch is needed, because the prefetch checks whether the cache is alive at the
  // start of a batch. With five tiles or fewer it would end without being marked cancelled.
  ASSERT_GT(total, 5);
  server_.setHandler([](const std::string&) { return LoopbackReply::held(); });
  // A null token is allowed and means that nobody can cancel.
  auto task = service->prefetchBounds(kLat, kLon, south, east, {}, {});
  ASSERT_TRUE(spinUntil([&] { return server_.held() == 5; }));
  service->dispose();
  service.reset();
  EXPECT_EQ(finish(task), (TerrainPrefetchResult{total, 0, true}));
}

TEST_F(TerrainCacheTest, DeletionKeepsTilesOfOverlappingAreas) {
  auto service = makeService(cacheDir_);
  // Columns 8580 and 8581 of row 5737; the kept area covers column 8581 only.
  const double east = kLon + 0.02;
  prefetch(*service, kLat, kLon, kLat, east);
  ASSERT_TRUE(exists(tileFile(8580, 5737)) && exists(tileFile(8581, 5737)));
  // A run of look-ups in the tile deleted next: what it remembered must not answer afterwards.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(service->getCachedElevation(kLat, kLon + i * 1e-5), 8580.0);
  }
  // The fields run south, west, north, east. South equals north here, so the area stays within row
  // 5737, and it starts in column 8581.
  const TerrainBounds kept{kLat, east, kLat, east + 0.01};
  auto removal = service->deleteTilesForBounds({kept}, 14, kLat, kLon, kLat, east);
  finish(removal);
  EXPECT_FALSE(service->getCachedElevation(kLat, kLon));
  EXPECT_FALSE(exists(tileFile(8580, 5737)));
  EXPECT_EQ(service->getCachedElevation(kLat, east), 8581.0);
  EXPECT_TRUE(exists(tileFile(8581, 5737)));
}

TEST_F(TerrainCacheTest, DeletionSkipsASaveStillPending) {
  auto service = makeService(cacheDir_);
  // Progress comes right after the batch, before the background saves had their turn.
  auto task = service->prefetchBounds(
      kLat, kLon, kLat, kLon, std::make_shared<DownloadCancellationToken>(),
      [&](std::int64_t, std::int64_t) {
        auto removal = service->deleteTilesForBounds({}, 14, kLat, kLon, kLat, kLon);
        // The removal task is destroyed when this callback returns, so it has to be complete
        // already.
        EXPECT_TRUE(removal.done());
      });
  // The tile was counted before progress was reported, so deleting it in the callback does not
  // change the result.
  EXPECT_EQ(finish(task), (TerrainPrefetchResult{1, 1, false}));
  scheduler_.runUntilIdle();
  EXPECT_FALSE(exists(tileFile(8580, 5737)));
  EXPECT_FALSE(service->getCachedElevation(kLat, kLon));
}

TEST_F(TerrainCacheTest, ATornTileFileIsDownloadedAgainAndReplaced) {
  // What a write cut short leaves: part of a tile.
  const std::string path = tileFile(8580, 5737);
  {
    // The inner scope closes the file, so its 7 of 16 bytes are on disk before the service reads
    // them.
    QFile torn(QString::fromStdString(path));
    ASSERT_TRUE(torn.open(QIODevice::WriteOnly));
    torn.write(tileFor(8580).left(7));
  }
  auto service = makeService(cacheDir_);
  auto warmup = service->warmupBounds(14, kLat, kLon, kLat, kLon);
  finish(warmup);
  EXPECT_FALSE(service->getCachedElevation(kLat, kLon));
  EXPECT_THAT(log(), HasSubstr("TerrainCache: failed to parse tile 14_8580_5737 from disk: "));
  // A warm-up does not turn to the network when a file on disk is unusable; the prefetch below
  // does.
  EXPECT_TRUE(server_.requests().empty());

  EXPECT_EQ(prefetch(*service, kLat, kLon, kLat, kLon), (TerrainPrefetchResult{1, 1, false}));
  QFile file(QString::fromStdString(path));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), tileFor(8580));
  // filter() matches ".bin" anywhere in a name, so a leftover such as "x.bin.tmp" would be counted
  // too.
  EXPECT_TRUE(QDir(QString::fromStdString(cacheDir_))
                  .entryList(QDir::Files)
                  .filter(QStringLiteral(".bin"))
                  .size() == 1);
}

TEST_F(TerrainCacheTest, AProcessEndingBeforeItsSaveLeavesNoTileBehind) {
  auto service = makeService(cacheDir_);
  // The service goes away right after the download, before its background save.
  auto task =
      service->prefetchBounds(kLat, kLon, kLat, kLon, std::make_shared<DownloadCancellationToken>(),
                              [&](std::int64_t, std::int64_t) { service.reset(); });
  // The only batch was complete when the service went, and no further batch asks whether it is
  // alive, so the result is not cancelled.
  EXPECT_EQ(finish(task), (TerrainPrefetchResult{1, 1, false}));
  scheduler_.runUntilIdle();
  EXPECT_TRUE(QDir(QString::fromStdString(cacheDir_)).isEmpty());

  auto restarted = makeService(cacheDir_);
  EXPECT_EQ(prefetch(*restarted, kLat, kLon, kLat, kLon), (TerrainPrefetchResult{1, 1, false}));
  // One request from each service: with nothing saved, the second had to download the tile again.
  EXPECT_EQ(server_.requests().size(), 2U);
  EXPECT_TRUE(exists(tileFile(8580, 5737)));
}

TEST_F(TerrainCacheTest, ZoomsOutsideTheSchemeAreRefused) {
  auto service = makeService(cacheDir_);
  // The first two lie just outside the limits of 0 and 30. For the last two, 2^zoom would not fit
  // into 64 bits.
  for (const std::int64_t zoom : {-1LL, 31LL, 64LL, 1LL << 40}) {
    auto warmup = service->warmupBounds(zoom, kLat, kLon, kLat, kLon);
    finish(warmup);
    auto removal = service->deleteTilesForBounds({}, zoom, kLat, kLon, kLat, kLon);
    finish(removal);
    EXPECT_FALSE(service->getCachedElevation(kLat, kLon, zoom));
  }
  EXPECT_THAT(log(), HasSubstr("TerrainCache: zoom 64 is outside the tile scheme"));
}

TEST(TerrainCacheGeometryTest, CountsAndAlignedExtents) {
  const TerrainCacheService service("", hovrin::StoreConfig{});
  EXPECT_EQ(service.countTilesInBounds(kLat, kLon, kLat, kLon), 1);
  // The point 0, 0 is a corner shared by four tiles and belongs to the one south and east of it,
  // so the extent reaches 360 / 16384 = 0.02197 degrees each way from there.
  const TerrainBounds origin = service.tileAlignedExtent(0, 0, 0, 0);
  EXPECT_NEAR(origin.south, -0.02197, 5e-6);
  EXPECT_EQ(origin.west, 0.0);
  EXPECT_NEAR(origin.north, 0.0, 1e-12);
  EXPECT_NEAR(origin.east, 0.02197, 5e-6);
  // Growing an area to its tile edges adds no tile, wherever it lies.
  std::uint64_t state = 12345;
  auto next = [&state] {
    // Unsigned arithmetic wraps around by definition, so the overflow is harmless.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The shift leaves 53 bits, as many as a double holds exactly, and dividing by 2^53 gives a
    // value from 0 up to but not including 1.
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  for (int i = 0; i < 2000; ++i) {
    // These ranges keep the areas inside the Mercator latitudes and short of the 180th meridian,
    // even after up to 0.2 degrees are added.
    const double lat1 = next() * 160 - 80;
    const double lon1 = next() * 358 - 179;
    const double lat2 = lat1 + next() * 0.2;
    const double lon2 = lon1 + next() * 0.2;
    const TerrainBounds extent = service.tileAlignedExtent(lat1, lon1, lat2, lon2);
    // The edges of the extent lie on tile boundaries, where rounding could pull in a neighbouring
    // tile; the inward margin of tileRangeInBounds deals with such edges.
    EXPECT_EQ(service.countTilesInBounds(extent.south, extent.west, extent.north, extent.east),
              service.countTilesInBounds(lat1, lon1, lat2, lon2))
        << lat1 << " " << lon1 << " " << lat2 << " " << lon2;
  }
}

}  // namespace
}  // namespace lumvane
