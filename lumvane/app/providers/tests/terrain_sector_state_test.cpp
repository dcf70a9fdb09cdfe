/*
 * Tests the download, storage, deletion and warm-up of terrain sectors, with the size estimate and
 * the map selection that belong to them. The fixture joins a database, a terrain cache and a map
 * tile cache in a temporary directory to a loopback HTTP server, so a test can refuse or hold back
 * elevation tiles. A download fetches elevation first and map tiles second, and the finished
 * sector is stored. Results are read from the provider's list, the files, the server's requests,
 * the log and the notices. The first read of the provider starts loading the stored list, so
 * whatever that load must find is set up before it.
 */
#include "lumvane/app/providers/terrain_sector_state.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <set>

#include "common/async/fake_scheduler.h"
#include "common/logger/logger.h"
#include "common/testing/log_file.h"
#include "lumvane/app/providers/station_services_provider.h"
#include "lumvane/app/providers/terrain_size_estimate.h"
#include "lumvane/map_tiles/map_tile_cache_service.h"
#include "lumvane/net/tests/loopback_http_server.h"
#include "lumvane/notices/user_error_bus.h"
#include "lumvane/storage/app_database.h"
#include "lumvane/storage/stores/terrain_sector_db_service.h"
#include "lumvane/terrain/terrain_cache_service.h"

namespace lumvane {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::LoopbackHttpServer;
using testing::LoopbackReply;
using testing::spinUntil;
using Sectors = std::vector<hovrin::TerrainSector>;

constexpr std::int64_t kZoom = 14;
// Zurich, tile (8580, 5737).
constexpr std::int64_t kX = 8580;
constexpr std::int64_t kY = 5737;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Takes a fractional tile column, so x + 0.5 is a tile's centre and x + 1 its east edge. For 8580
// this is 8580 / 16384 * 360 - 180, about 8.525 degrees.
double longitudeOf(double x) { return x / double(1 << kZoom) * 360.0 - 180.0; }
// The inverse Web Mercator formula. Rows count from north to south, so a larger y gives a smaller
// latitude and y + 1 is the south edge of row y.
double latitudeOf(double y) {
  return std::atan(std::sinh(std::numbers::pi * (1.0 - 2.0 * y / double(1 << kZoom)))) * 180.0 /
         std::numbers::pi;
}

// The corners of the zoom-14 tiles from column x0, row y0 to column x1, row y1: their centres.
struct TileArea {
  // Both ends are inclusive: x0 == x1 with y0 == y1 is a single tile, and kX to kX + 5 is six
  // columns.
  std::int64_t x0;
  std::int64_t y0;
  std::int64_t x1;
  std::int64_t y1;

  // Half a tile from the borders, a corner cannot be rounded into a neighbouring tile. With y0 <
  // y1 this is the northern latitude.
  [[nodiscard]] double lat1() const { return latitudeOf(double(y0) + 0.5); }
  [[nodiscard]] double lon1() const { return longitudeOf(double(x0) + 0.5); }
  [[nodiscard]] double lat2() const { return latitudeOf(double(y1) + 0.5); }
  [[nodiscard]] double lon2() const { return longitudeOf(double(x1) + 0.5); }
};

// Four equal heights, the column number, as 16 bytes in the machine's own float layout. QByteArray
// copies them, so the local array may go out of scope.
QByteArray elevationTile(std::int64_t x) {
  const float heights[4] = {float(x), float(x), float(x), float(x)};
  return {reinterpret_cast<const char*>(heights), sizeof(heights)};
}

// Shared by the whole test program and not reset between tests, so a test that depends on a
// certain time sets it first.
std::int64_t clockMilliseconds = 1741100000000;
common::WallTime testClock() {
  return common::WallTime(std::chrono::milliseconds(clockMilliseconds));
}
// The sectors named and dated by a clock the test sets.
const common::NotifierProvider<TerrainSectorsNotifier> clockedSectorsProvider([] {
  return std::make_unique<TerrainSectorsNotifier>(testClock);
});

class TerrainSectorsTest : public ::testing::Test {
 protected:
  TerrainSectorsTest() : server_(false) {
    logFile_ = dir_.filePath(QStringLiteral("test.log")).toStdString();
    common::initLogger(logFile_);
    terrainDir_ = dir_.filePath(QStringLiteral("terrain_tiles")).toStdString();
    mapDir_ = dir_.filePath(QStringLiteral("map_tiles")).toStdString();
    // Made here because one test writes tiles into it before any download has run.
    QDir().mkpath(QString::fromStdString(terrainDir_));
    server_.setHandler([this](const std::string& path) { return answer(path); });

    // The database lands in the temporary directory. The sector store below takes its handle, so
    // initialize() has to finish first.
    services_.appDatabase = std::make_unique<AppDatabase>(
        [this]() -> common::Result<std::string> { return dir_.path().toStdString(); },
        readBundledAsset);
    auto opened = services_.appDatabase->initialize();
    EXPECT_EQ(finish(opened), nullptr);
    services_.terrainSectorDbService =
        std::make_unique<TerrainSectorDbService>(services_.appDatabase->database());
    hovrin::StoreConfig elevation = hovrin::StoreConfig::elevation();
    // answer() and mapRequests() recognise elevation requests by /srtm/, and answer() relies on y
    // coming before x.
    elevation.urlTemplate = server_.origin() + "/{s}/srtm/{z}/{y}/{x}.ddm";
    services_.terrainCacheService = std::make_unique<TerrainCacheService>(terrainDir_, elevation);
    services_.mapTileCacheService =
        std::make_unique<MapTileCacheService>(mapDir_, server_.origin());
    provideStationServices(container_, services_);
    noticesSub_ = userErrorEvents().listen(
        [this](const UserErrorReport& report) { notices_.push_back(report.message); });
  }

  // The container goes first, while the services it uses still exist. release() then answers what
  // a test left held, the database closes, and the logger ends last so that messages from these
  // steps still reach the file.
  ~TerrainSectorsTest() override {
    container_.dispose();
    server_.release();
    auto closed = services_.appDatabase->close();
    finish(closed);
    common::shutdownLogger();
  }

  LoopbackReply answer(const std::string& path) {
    if (path.find("/srtm/") == std::string::npos) {
      return LoopbackReply{200, QByteArray("\xFF\xD8\xFF\xE0")};
    }
    const std::size_t xAt = path.rfind('/') + 1;
    // For a path ending in /14/5737/8580.ddm the last slash precedes x; searching again from xAt -
    // 2, just before that slash, finds the one preceding y. stoll stops at the first character
    // that is not a digit, so the substrings need no end.
    const std::size_t yAt = path.rfind('/', xAt - 2) + 1;
    const std::int64_t x = std::stoll(path.substr(xAt));
    const std::int64_t y = std::stoll(path.substr(yAt));
    // Checked before the hold, so a missing tile is refused at once even while the others wait.
    if (missing_.contains({x, y})) {
      return LoopbackReply{404, {}};
    }
    if (holdTerrain_) {
      return LoopbackReply::held();
    }
    return LoopbackReply{200, elevationTile(x)};
  }

  // Waits for the task and then takes its result out, so call it once per task. For initialize()
  // and upsert() the result equals null on success.
  template <typename T>
  T finish(common::Task<T>& task) {
    EXPECT_TRUE(spinUntil([&] { return task.done(); }));
    return task.takeResult();
  }
  // For Task<void> this plain overload wins over the template; it only waits and takes no result.
  void finish(common::Task<void>& task) {
    EXPECT_TRUE(spinUntil([&] { return task.done(); }));
  }

  TerrainSectorsNotifier& sectors(
      const common::NotifierProvider<TerrainSectorsNotifier>& provider = terrainSectorsProvider) {
    return container_.notifier(provider);
  }
  // Waits for the stored list, whose loading the first read sets off. A state without a value
  // comes back as an empty list, so a failed load looks like an empty store here and notices_ has
  // to tell them apart.
  Sectors listed(
      const common::NotifierProvider<TerrainSectorsNotifier>& provider = terrainSectorsProvider) {
    EXPECT_TRUE(spinUntil([&] { return !container_.read(provider).isLoading(); }));
    return container_.read(provider).valueOrNull().value_or(Sectors());
  }
  void download(
      const TileArea& area,
      const common::NotifierProvider<TerrainSectorsNotifier>& provider = terrainSectorsProvider) {
    auto task =
        sectors(provider).downloadSector(area.lat1(), area.lon1(), area.lat2(), area.lon2());
    finish(task);
    flush();
  }
  void remove(const std::string& id) {
    auto task = sectors().deleteSector(id);
    finish(task);
    flush();
  }
  // Lets notices published by now arrive.
  void flush() { scheduler_.runUntilIdle(); }

  Sectors stored() {
    auto task = services_.terrainSectorDbService->loadAll();
    return finish(task).value.value_or(Sectors());
  }
  void store(const hovrin::TerrainSector& sector) {
    auto task = services_.terrainSectorDbService->upsert(sector);
    EXPECT_EQ(finish(task), nullptr);
  }
  // Makes later loads, saves and deletes of sectors fail while the database itself stays open.
  void dropSectorTable() {
    auto task = services_.appDatabase->database()->execute("DROP TABLE terrain_sectors");
    EXPECT_EQ(finish(task), nullptr);
  }

  [[nodiscard]] bool hasTerrainTile(std::int64_t x, std::int64_t y) const {
    return QFile::exists(QString::fromStdString(terrainDir_ + "/14_" + std::to_string(x) + "_" +
                                                std::to_string(y) + ".bin"));
  }
  // The map tile at `zoom` (8 to 17) that holds the north-west corner of zoom-14 tile (x, y),
  // in both layers.
  [[nodiscard]] bool hasMapTiles(std::int64_t x, std::int64_t y, std::int64_t zoom = 17) const {
    // One zoom level deeper doubles the index, one level up halves it. Column 8580 becomes 8580 <<
    // 3 = 68640 at zoom 17 and 8580 >> 6 = 134 at zoom 8.
    const auto scaled = [zoom](std::int64_t index) {
      return zoom >= kZoom ? index << (zoom - kZoom) : index >> (kZoom - zoom);
    };
    const std::string tail = "/" + std::to_string(zoom) + "/" + std::to_string(scaled(x)) + "/" +
                             std::to_string(scaled(y)) + ".jpg";
    const bool satellite = QFile::exists(QString::fromStdString(mapDir_ + "/satellite" + tail));
    const bool street = QFile::exists(QString::fromStdString(mapDir_ + "/osm" + tail));
    // The two layers are expected to come and go together, so a file in just one of them fails the
    // test.
    EXPECT_EQ(satellite, street);
    return satellite && street;
  }
  // Counts what the server was asked for. A result of 0 shows that no map tile was requested,
  // which absent files alone would not prove.
  [[nodiscard]] std::size_t mapRequests() const {
    return static_cast<std::size_t>(std::count_if(
        server_.requests().begin(), server_.requests().end(),
        [](const std::string& path) { return path.find("/srtm/") == std::string::npos; }));
  }
  [[nodiscard]] std::string log() const { return common::readWholeFile(logFile_); }

  common::FakeScheduler scheduler_;
  QTemporaryDir dir_;
  std::string logFile_;
  std::string terrainDir_;
  std::string mapDir_;
  LoopbackHttpServer server_;
  std::set<std::pair<std::int64_t, std::int64_t>> missing_;
  // While true, elevation requests stay open until server_.release().
  bool holdTerrain_ = false;
  StationServices services_;
  std::vector<std::string> notices_;
  common::Subscription noticesSub_;
  common::ProviderContainer container_;
};

TEST_F(TerrainSectorsTest, CompleteDownloadIsStoredWithItsTotals) {
  // Loading is over before the watch starts, so seen holds only states of the download.
  EXPECT_THAT(listed(), ::testing::IsEmpty());
  std::vector<hovrin::TerrainSector> seen;
  const common::Subscription watch = container_.listen(
      terrainSectorsProvider, [&](const auto&, const common::AsyncValue<Sectors>& next) {
        if (next.valueOrNull() && !next.valueOrNull()->empty()) {
          seen.push_back(next.valueOrNull()->back());
        }
      });
  clockMilliseconds = 1741100000123;
  const TileArea area{kX, kY, kX + 1, kY};
  download(area);

  const Sectors sectorsNow = listed();
  ASSERT_EQ(sectorsNow.size(), 1U);
  const hovrin::TerrainSector& sector = sectorsNow.front();
  EXPECT_EQ(sector.totalTiles, 2);
  EXPECT_EQ(sector.downloadedTiles, 2);
  EXPECT_EQ(sector.mapTotalTiles,
            services_.mapTileCacheService->countTilesInBounds(sector.southLat, sector.westLon,
                                                              sector.northLat, sector.eastLon, 17));
  EXPECT_EQ(sector.downloadedMapTiles, sector.mapTotalTiles);
  EXPECT_FALSE(sector.isDownloading);
  EXPECT_EQ(sector.zoom, 14);
  // The tile-aligned extent, not the corners given.
  EXPECT_NEAR(sector.westLon, longitudeOf(double(kX)), 1e-9);
  EXPECT_NEAR(sector.eastLon, longitudeOf(double(kX + 2)), 1e-9);
  EXPECT_NEAR(sector.northLat, latitudeOf(double(kY)), 1e-9);
  EXPECT_NEAR(sector.southLat, latitudeOf(double(kY + 1)), 1e-9);

  ASSERT_GE(seen.size(), 3U);
  EXPECT_TRUE(seen.front().isDownloading);
  EXPECT_EQ(seen.front().downloadedTiles, 0);
  // Both elevation tiles are in while no map tile is: the phases run one after the other.
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const hovrin::TerrainSector& s) {
    return s.isDownloading && s.downloadedTiles == 2 && s.downloadedMapTiles == 0;
  }));
  EXPECT_THAT(stored(), ElementsAre(sector));
  EXPECT_TRUE(hasTerrainTile(kX + 1, kY));
  EXPECT_TRUE(hasMapTiles(kX + 1, kY));
  EXPECT_THAT(notices_, ::testing::IsEmpty());
}

TEST_F(TerrainSectorsTest, MissingElevationTilesSkipTheMapPhaseAndRemoveTheSector) {
  listed();
  const TileArea area{kX, kY, kX + 5, kY + 6};
  // The area has 6 columns and 7 rows, 42 tiles. Two missing ones leave the 40 that the log line
  // below reports.
  missing_ = {{kX + 2, kY + 3}, {kX + 5, kY + 6}};
  download(area);

  EXPECT_THAT(listed(), ::testing::IsEmpty());
  EXPECT_THAT(stored(), ::testing::IsEmpty());
  EXPECT_EQ(mapRequests(), 0U);
  EXPECT_THAT(notices_, ElementsAre("Failed to download terrain sector"));
  const std::int64_t mapTotal = services_.mapTileCacheService->countTilesInBounds(
      latitudeOf(double(kY)), longitudeOf(double(kX)), latitudeOf(double(kY + 7)),
      longitudeOf(double(kX + 6)), 17);
  EXPECT_THAT(log(), HasSubstr("Downloaded 40/42 terrain tiles and 0/" + std::to_string(mapTotal) +
                               " map tiles."));
  // These two tiles were answered with 200, so their absence shows that tiles already fetched are
  // removed with the failed sector.
  EXPECT_FALSE(hasTerrainTile(kX, kY));
  EXPECT_FALSE(hasTerrainTile(kX + 4, kY + 6));
}

TEST_F(TerrainSectorsTest, CancelDuringElevationPhaseRemovesSilently) {
  listed();
  holdTerrain_ = true;
  const TileArea area{kX, kY, kX, kY};
  auto task = sectors().downloadSector(area.lat1(), area.lon1(), area.lat2(), area.lon2());
  // Once the request is held, the download is inside its elevation phase and its sector, with the
  // id needed for cancelling, is in the list.
  ASSERT_TRUE(spinUntil([&] { return server_.held() == 1; }));
  const std::string id = listed().at(0).id;
  // Both calls ignore an unknown id and must leave the running download alone.
  sectors().cancelDownload("no such download");
  auto unknown = sectors().deleteSector("no such sector");
  finish(unknown);
  EXPECT_EQ(listed().size(), 1U);

  // The held batch still reports once it is answered; after the cancel that changes nothing.
  bool progressShown = false;
  const common::Subscription watch = container_.listen(
      terrainSectorsProvider, [&](const auto&, const common::AsyncValue<Sectors>& next) {
        for (const hovrin::TerrainSector& sector : next.valueOrNull().value_or(Sectors())) {
          progressShown = progressShown || sector.downloadedTiles > 0;
        }
      });
  sectors().cancelDownload(id);
  holdTerrain_ = false;
  server_.release();
  finish(task);
  flush();
  EXPECT_FALSE(progressShown);
  EXPECT_THAT(listed(), ::testing::IsEmpty());
  EXPECT_FALSE(hasTerrainTile(kX, kY));
  EXPECT_EQ(mapRequests(), 0U);
  EXPECT_THAT(notices_, ::testing::IsEmpty());
}

TEST_F(TerrainSectorsTest, DeletingKeepsTilesThatOtherSectorsStillCover) {
  listed();
  download(TileArea{kX, kY, kX + 1, kY});
  const std::string first = listed().at(0).id;
  const std::size_t firstMapRequests = mapRequests();
  // The second overlaps the first by one column and is still downloading its other column.
  holdTerrain_ = true;
  const TileArea overlapping{kX + 1, kY, kX + 2, kY};
  auto second = sectors().downloadSector(overlapping.lat1(), overlapping.lon1(), overlapping.lat2(),
                                         overlapping.lon2());
  // The shared column kX + 1 is on disk already, so the server holds just one request, the one for
  // kX + 2.
  ASSERT_TRUE(spinUntil([&] { return server_.held() == 1; }));

  // The first sector's own column goes. kX + 1 stays because the second sector covers it, although
  // that one is unfinished and, as stored() shows, not in the database: a running download counts
  // as cover too.
  remove(first);
  EXPECT_FALSE(hasTerrainTile(kX, kY));
  EXPECT_FALSE(hasMapTiles(kX, kY));
  EXPECT_TRUE(hasTerrainTile(kX + 1, kY));
  EXPECT_TRUE(hasMapTiles(kX + 1, kY));
  // 8580 >> 6 and 8581 >> 6 are both 134, so this zoom-8 tile also serves the second sector. It
  // goes further down, when that sector is deleted as well.
  EXPECT_TRUE(hasMapTiles(kX, kY, 8));
  EXPECT_THAT(stored(), ::testing::IsEmpty());
  const Sectors left = listed();
  ASSERT_EQ(left.size(), 1U);
  EXPECT_TRUE(left.front().isDownloading);

  // Nothing else covers the second: deleting it mid-download cancels it and clears its tiles.
  remove(left.front().id);
  holdTerrain_ = false;
  server_.release();
  finish(second);
  flush();
  EXPECT_THAT(listed(), ::testing::IsEmpty());
  EXPECT_FALSE(hasTerrainTile(kX + 1, kY));
  EXPECT_FALSE(hasTerrainTile(kX + 2, kY));
  EXPECT_FALSE(hasMapTiles(kX + 1, kY));
  EXPECT_FALSE(hasMapTiles(kX, kY, 8));
  EXPECT_EQ(mapRequests(), firstMapRequests);
  EXPECT_THAT(stored(), ::testing::IsEmpty());
  EXPECT_THAT(notices_, ::testing::IsEmpty());
}

TEST_F(TerrainSectorsTest, StoreFailuresAreReportedAndTheListGoesOn) {
  // Comes before the first listed(), because that read starts the load that has to fail.
  dropSectorTable();
  EXPECT_THAT(listed(), ::testing::IsEmpty());
  flush();
  EXPECT_THAT(notices_, ElementsAre("Failed to load terrain sectors"));

  download(TileArea{kX, kY, kX, kY});
  EXPECT_THAT(notices_,
              ElementsAre("Failed to load terrain sectors", "Failed to save terrain sector"));
  // A failed save costs only the database entry: the finished sector stays in the list and its
  // tiles stay on disk.
  const Sectors kept = listed();
  ASSERT_EQ(kept.size(), 1U);
  EXPECT_FALSE(kept.front().isDownloading);
  EXPECT_TRUE(hasTerrainTile(kX, kY));

  // The delete fails in the database too, yet the sector leaves the list and its tiles are
  // removed.
  remove(kept.front().id);
  EXPECT_THAT(notices_.back(), "Failed to delete terrain sector");
  EXPECT_THAT(listed(), ::testing::IsEmpty());
  EXPECT_FALSE(hasTerrainTile(kX, kY));
  EXPECT_FALSE(hasMapTiles(kX, kY));
}

TEST_F(TerrainSectorsTest, AnExceptionDuringTheDownloadRemovesTheSector) {
  listed();
  bool thrown = false;
  const common::Subscription throwing = container_.listen(
      terrainSectorsProvider, [&](const auto&, const common::AsyncValue<Sectors>& next) {
        const auto value = next.valueOrNull();
        // A sector enters the list with isDownloading set, so this first holds when the download
        // reports its end. The exception therefore strikes after tiles have been fetched, and the
        // clean-up has files to remove. The flag limits it to a single throw.
        if (!thrown && value && !value->empty() && !value->back().isDownloading) {
          thrown = true;
          // Passes through the notifier's state change into the download, which logs it and ends
          // as a failed one.
          throw std::runtime_error("listener gave up");
        }
      });
  download(TileArea{kX, kY, kX, kY});

  EXPECT_TRUE(thrown);
  EXPECT_THAT(listed(), ::testing::IsEmpty());
  EXPECT_THAT(stored(), ::testing::IsEmpty());
  EXPECT_FALSE(hasTerrainTile(kX, kY));
  EXPECT_THAT(notices_, ElementsAre("Failed to download terrain sector"));
  EXPECT_THAT(log(), HasSubstr("listener gave up"));
}

TEST_F(TerrainSectorsTest, StoredSectorsAreWarmedUpUnlessTooLarge) {
  hovrin::TerrainSector huge;
  huge.id = "1";
  huge.southLat = -60;
  huge.northLat = 60;
  huge.westLon = -170;
  huge.eastLon = 170;
  huge.createdAt = testClock();
  hovrin::TerrainSector small = huge;
  small.id = "2";
  small.southLat = latitudeOf(double(kY + 1));
  small.northLat = latitudeOf(double(kY));
  small.westLon = longitudeOf(double(kX));
  small.eastLon = longitudeOf(double(kX + 1));
  // Created a second later but stored first, so the order checked below cannot be the order of
  // insertion.
  small.createdAt = testClock() + std::chrono::seconds(1);
  store(small);
  store(huge);
  // Tiles on disk inside each; the huge one's must stay out of memory.
  for (const hovrin::TileCoordinates tile :
       {hovrin::TileCoordinates{kX, kY}, hovrin::tileXYZ(14, 0.01, 0.01)}) {
    QFile file(QString::fromStdString(terrainDir_ + "/14_" + std::to_string(tile.x) + "_" +
                                      std::to_string(tile.y) + ".bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(elevationTile(tile.x));
  }

  const Sectors loaded = listed();
  ASSERT_EQ(loaded.size(), 2U);
  EXPECT_EQ(loaded[0].id, "1");
  EXPECT_EQ(loaded[1].id, "2");
  const TileArea tile{kX, kY, kX, kY};
  EXPECT_TRUE(spinUntil([&] {
    return services_.terrainCacheService->getCachedElevation(tile.lat1(), tile.lon1()).has_value();
  }));
  // This tile is on disk as well, so a value here would mean that the huge sector had been loaded
  // into memory.
  EXPECT_FALSE(services_.terrainCacheService->getCachedElevation(0.01, 0.01).has_value());
  const std::string text = log();
  EXPECT_THAT(text, HasSubstr("Terrain sector 1 is not loaded. The area is too large ("));
  EXPECT_EQ(text.find("is not loaded"), text.rfind("is not loaded"));
  EXPECT_THAT(notices_, ::testing::IsEmpty());
}

TEST_F(TerrainSectorsTest, EveryDownloadGetsASectorOfItsOwn) {
  hovrin::TerrainSector earlier;
  // Sector ids are millisecond timestamps. This one lies just before the time set below, and the
  // clock is later set back onto it.
  earlier.id = "1741100000001";
  earlier.southLat = latitudeOf(double(kY + 11));
  earlier.northLat = latitudeOf(double(kY + 10));
  earlier.westLon = longitudeOf(double(kX + 10));
  earlier.eastLon = longitudeOf(double(kX + 11));
  store(earlier);
  clockMilliseconds = 1741100000002;
  const TileArea area{kX, kY, kX, kY};
  // Asked for while the stored list is still loading: it waits, so the load cannot drop it.
  auto duringLoad = sectors(clockedSectorsProvider)
                        .downloadSector(area.lat1(), area.lon1(), area.lat2(), area.lon2());
  EXPECT_TRUE(container_.read(clockedSectorsProvider).isLoading());
  finish(duringLoad);
  // A clock set back onto used milliseconds, then the same millisecond again.
  clockMilliseconds = 1741100000001;
  // The ids ending in 1 and 2 are taken, so these two downloads get the ones ending in 3 and 4,
  // though the clock stands still at 1. Repeating the area does not merge the sectors.
  download(area, clockedSectorsProvider);
  download(area, clockedSectorsProvider);

  std::vector<std::string> ids;
  for (const hovrin::TerrainSector& sector : listed(clockedSectorsProvider)) {
    EXPECT_FALSE(sector.isDownloading);
    ids.push_back(sector.id);
  }
  EXPECT_THAT(ids, ElementsAre("1741100000001", "1741100000002", "1741100000003", "1741100000004"));
  EXPECT_EQ(stored().size(), 4U);
  EXPECT_THAT(notices_, ::testing::IsEmpty());
}

TEST_F(TerrainSectorsTest, AnAreaAboveTheSizeLimitIsRefusedBeforeAnythingStarts) {
  listed();
  // 6001 by 6001 tiles. At the estimate's 16 KB per elevation tile that is 576192016 KB, about
  // 549.5 GB, before any map tiles are added.
  const TileArea area{kX - 3000, kY - 3000, kX + 3000, kY + 3000};
  const TerrainBounds extent = services_.terrainCacheService->tileAlignedExtent(
      area.lat1(), area.lon1(), area.lat2(), area.lon2());
  const std::int64_t estimateKb =
      terrainSizeEstimateKb(services_.terrainCacheService->countTilesInBounds(
                                extent.south, extent.west, extent.north, extent.east),
                            services_.mapTileCacheService->countTilesInBounds(
                                extent.south, extent.west, extent.north, extent.east, 17));
  ASSERT_FALSE(isWithinTerrainSectorLimit(estimateKb));
  download(area);
  EXPECT_THAT(notices_, ElementsAre("Failed to download terrain sector. Reason: The area is too "
                                    "large (" +
                                    terrainSizeText(estimateKb) + ", at most 5 GB)"));
  EXPECT_THAT(listed(), ::testing::IsEmpty());
  EXPECT_THAT(server_.requests(), ::testing::IsEmpty());
}

TEST(TerrainSectorsWithoutStoreTest, ListIsEmptyBeforeTheServicesAreUp) {
  common::FakeScheduler scheduler;
  // No store is set, so there is nothing to load from. The list must still come up, empty and
  // without an error, instead of staying in the loading state.
  StationServices services;
  common::ProviderContainer container;
  provideStationServices(container, services);
  EXPECT_TRUE(
      common::spinUntil([&] { return !container.read(terrainSectorsProvider).isLoading(); }));
  const common::AsyncValue<Sectors> listed = container.read(terrainSectorsProvider);
  EXPECT_FALSE(listed.hasError());
  EXPECT_THAT(listed.valueOrNull(), ::testing::Optional(::testing::IsEmpty()));
  container.dispose();
}

TEST(TerrainSizeEstimateTest, SizesAndTheLimit) {
  // The estimate is 16 KB per elevation tile plus 48 KB per map tile: 1 and 21 give 16 + 1008 =
  // 1024. The text uses KB below 1024 KB, then MB with one decimal, and GB with two decimals from
  // 1048576 KB. The limit of 5242880 KB is inclusive and applies to the number, not the text:
  // 5242896 also prints as 5.00 GB but is refused. Negative counts are taken as 0, and a sum too
  // large for 64 bits stops at the maximum.
  const struct {
    std::int64_t terrainTiles;
    std::int64_t mapTiles;
    std::int64_t kb;
    const char* text;
    bool allowed;
  } cases[] = {
      {0, 0, 0, "0 KB", true},
      {63, 0, 1008, "1008 KB", true},
      {64, 0, 1024, "1.0 MB", true},
      {1, 21, 1024, "1.0 MB", true},
      {65536, 0, 1048576, "1.00 GB", true},
      {125000, 0, 2000000, "1.91 GB", true},
      {327680, 0, 5242880, "5.00 GB", true},
      {327681, 0, 5242896, "5.00 GB", false},
      {0, 109227, 5242896, "5.00 GB", false},
      {-5, 3, 144, "144 KB", true},
      {std::numeric_limits<std::int64_t>::max(), 1, std::numeric_limits<std::int64_t>::max(),
       nullptr, false},
      {1, std::numeric_limits<std::int64_t>::max() / 40, std::numeric_limits<std::int64_t>::max(),
       nullptr, false},
  };
  for (const auto& c : cases) {
    const std::int64_t kb = terrainSizeEstimateKb(c.terrainTiles, c.mapTiles);
    EXPECT_EQ(kb, c.kb) << c.terrainTiles << " " << c.mapTiles;
    EXPECT_EQ(isWithinTerrainSectorLimit(kb), c.allowed) << kb;
    if (c.text != nullptr) {
      EXPECT_EQ(terrainSizeText(kb), c.text) << kb;
    }
  }
}

TEST(TerrainSelectionTest, BoundsNeedBothCornersAndKeepNaN) {
  const LatLng a{10.0, 20.0};
  const LatLng b{9.9, 19.8};
  // The corners may come in either order; the bounds are always south, west, north, east. One
  // corner alone gives no bounds.
  const struct {
    std::optional<LatLng> first;
    std::optional<LatLng> second;
    std::optional<TerrainBounds> bounds;
  } cases[] = {
      {a, b, TerrainBounds{9.9, 19.8, 10.0, 20.0}},
      {b, a, TerrainBounds{9.9, 19.8, 10.0, 20.0}},
      {a, std::nullopt, std::nullopt},
      {std::nullopt, b, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((TerrainSelection{c.first, c.second}.bounds()), c.bounds);
  }
  // std::min and std::max return their first argument when either one is NaN, so with them alone
  // the result would depend on the order of the corners. Both orders are tried, and both latitudes
  // must be NaN while the longitudes keep their values.
  for (const auto& [first, second] :
       {std::pair{LatLng{kNaN, 20.0}, b}, std::pair{b, LatLng{kNaN, 20.0}}}) {
    const TerrainBounds bounds = *TerrainSelection{first, second}.bounds();
    EXPECT_TRUE(std::isnan(bounds.south));
    EXPECT_TRUE(std::isnan(bounds.north));
    EXPECT_EQ(bounds.west, 19.8);
    EXPECT_EQ(bounds.east, 20.0);
  }
}

TEST(TerrainSelectionTest, PanelSelectionAndFocus) {
  common::ProviderContainer container;
  auto& selection = container.notifier(terrainSelectionProvider);
  auto& panel = container.notifier(terrainPanelOpenProvider);
  auto& selected = container.notifier(terrainSelectedSectorIdProvider);
  auto& focus = container.notifier(terrainFocusSectorProvider);
  int panelChanges = 0;
  const common::Subscription panelWatch =
      container.listen(terrainPanelOpenProvider, [&](bool, bool) { ++panelChanges; });

  EXPECT_EQ(container.read(terrainSelectionProvider), std::nullopt);
  selection.setSecondCorner(LatLng{1, 2});
  EXPECT_EQ(container.read(terrainSelectionProvider),
            (TerrainSelection{std::nullopt, LatLng{1, 2}}));
  // Starting gives an empty selection, which is not the same as std::nullopt, the state without
  // any selection.
  selection.startSelection();
  EXPECT_EQ(container.read(terrainSelectionProvider), TerrainSelection());
  selection.setFirstCorner(LatLng{3, 4});
  selection.setSecondCorner(LatLng{5, 6});
  EXPECT_EQ(container.read(terrainSelectionProvider),
            (TerrainSelection{LatLng{3, 4}, LatLng{5, 6}}));
  selection.setBounds(7, 8, 9, 10);
  EXPECT_EQ(container.read(terrainSelectionProvider),
            (TerrainSelection{LatLng{7, 8}, LatLng{9, 10}}));

  panel.close();
  EXPECT_EQ(panelChanges, 0);
  panel.toggle();
  EXPECT_TRUE(container.read(terrainPanelOpenProvider));
  selected.select("17");
  EXPECT_EQ(container.read(terrainSelectedSectorIdProvider), "17");
  // Closing also drops the selected sector and the selection, so nothing is left over for the next
  // opening.
  panel.toggle();
  EXPECT_FALSE(container.read(terrainPanelOpenProvider));
  EXPECT_EQ(container.read(terrainSelectedSectorIdProvider), std::nullopt);
  EXPECT_EQ(container.read(terrainSelectionProvider), std::nullopt);
  EXPECT_EQ(panelChanges, 2);

  hovrin::TerrainSector sector;
  sector.id = "9";
  focus.focus(sector);
  EXPECT_EQ(container.read(terrainFocusSectorProvider), sector);
  focus.consume();
  EXPECT_EQ(container.read(terrainFocusSectorProvider), std::nullopt);
}

}  // namespace
}  // namespace lumvane
