// Prepares a profile for trying the station against the simulated drone: the configuration on
// loopback and the drone registered under a fresh link key, both written through the
// application's own stores into the profile the environment points at. The key goes, for the
// simulated drone, to an owner-only file. With --sector, the terrain sector around the drone's
// start is downloaded as the station's terrain panel downloads one (from the tile servers of the
// environment), unless a stored sector already holds that point.

#include <fcntl.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>

#include <QDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "common/async/task.h"
#include "common/errors/error_types.h"
#include "common/key/generator.h"
#include "common/state/provider_container.h"
#include "common/time/iso_time.h"
#include "lumvane/app/providers/station_services_provider.h"
#include "lumvane/app/providers/terrain_sector_state.h"
#include "lumvane/map_tiles/map_tile_cache_service.h"
#include "lumvane/protection/data_protector.h"
#include "lumvane/storage/app_database.h"
#include "lumvane/storage/stores/app_config_db_service.h"
#include "lumvane/storage/stores/drone_storage_service.h"
#include "lumvane/storage/stores/terrain_sector_db_service.h"
#include "lumvane/support/app_support_folder.h"
#include "lumvane/terrain/terrain_cache_service.h"

namespace {

using common::InternalError;
using common::QxErrorPtr;

// The numbers start at 0, which number() refuses as a parsed value.
struct Options {
  std::int64_t stationNode = 0;
  std::int64_t droneNode = 0;
  std::int64_t telemetryPort = 0;
  std::int64_t registratorPort = 0;
  std::int64_t videoPort = 0;
  std::int64_t logBufferMb = 0;
  std::string keyFile;
  // Centre of the terrain sector to prepare; none: no sector.
  std::optional<std::pair<double, double>> sector;
};

// Half the edge of the prepared sector, in degrees: about a kilometre each way.
constexpr double kSectorHalfEdge = 0.01;

// Replaces whatever the file held with the key and a newline. A short write counts as a failure,
// since part of a key is of no use to the reader.
QxErrorPtr writeKeyFile(const std::string& path, const std::string& key) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return InternalError::create("Cannot write the key file " + path);
  }
  const std::string line = key + "\n";
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  // Closed before the result is judged, so the descriptor is released after a failed write too; an
  // error that only close reports also fails the call.
  const bool closed = ::close(fd) == 0;
  return written && closed ? nullptr : InternalError::create("Cannot write the key file " + path);
}

// Takes the options by value so that they live in the coroutine's own frame across each
// suspension. A null result means success, and the first error ends the run with the later steps
// undone.
common::Task<QxErrorPtr> seed(Options options) {
  lumvane::AppDatabase database;
  if (auto error = co_await database.initialize()) {
    co_return error;
  }
  lumvane::AppConfigDbService configs(database.database());
  auto [stored, readError] = co_await configs.getConfig();
  if (readError) {
    co_return readError;
  }
  lumvane::AppConfigChanges loopback;
  loopback.manetAddress = options.stationNode;
  loopback.networkInterfaceIp = "127.0.0.1";
  loopback.telemetryListenPort = options.telemetryPort;
  loopback.registratorUdpPort = options.registratorPort;
  loopback.videoGatePort = options.videoPort;
  loopback.logBufferSizeMb = options.logBufferMb;
  // A profile without a stored configuration starts from the defaults; the loopback changes are
  // laid over whichever of the two applies.
  const auto config = stored.value_or(lumvane::AppConfig::defaults()).copyWith(loopback);
  if (auto error = co_await configs.saveConfig(config)) {
    co_return error;
  }

  // Shared, because the drone store below keeps working with it; it is opened before the store is
  // first used.
  std::shared_ptr<lumvane::DataProtector> protector = lumvane::createSystemDataProtector();
  if (auto error = co_await protector->open()) {
    co_return error;
  }
  lumvane::DroneStorageService drones(std::make_shared<lumvane::DroneCache>(), database.database(),
                                      protector);
  // Earlier registrations go first, so that running the tool again does not add a second drone
  // beside the old one.
  if (auto error = co_await drones.clear()) {
    co_return error;
  }
  // Each run makes a new key. The same value goes into the drone's record and into the key file,
  // which is how the two sides come to agree.
  auto [key, keyError] = common::generateKey();
  if (keyError) {
    co_return keyError;
  }
  lumvane::RegisteredDrone drone;
  drone.encryptionKey = *key;
  drone.node = common::NodeAddress(options.droneNode);
  drone.createdAt = common::wallNow();
  if (auto error = co_await drones.saveDrone(drone)) {
    co_return error;
  }
  // Comes after the save, so a key that the store did not accept is not handed to the simulated
  // drone.
  if (auto error = writeKeyFile(options.keyFile, *key)) {
    co_return error;
  }
  // Closed and awaited before returning, as prepareSector opens a database object of its own
  // afterwards.
  auto closeError = co_await database.close();
  co_return closeError;
}

// Only a finished sector counts: one still downloading, or with 40 of 50 tiles, does not hold the
// point even if its bounds enclose it. The bounds themselves are included.
bool holds(const hovrin::TerrainSector& sector, double latitude, double longitude) {
  return !sector.isDownloading && sector.downloadedTiles >= sector.totalTiles &&
         sector.southLat <= latitude && latitude <= sector.northLat &&
         sector.westLon <= longitude && longitude <= sector.eastLon;
}

// The station's own sector download over just the services it needs, in the profile's folders.
common::Task<QxErrorPtr> prepareSector(double latitude, double longitude) {
  auto [folder, folderError] = lumvane::appSupportFolder();
  if (folderError) {
    co_return folderError;
  }
  const QDir base(QString::fromStdString(*folder));
  // Declared before the container that is given these services, so it also outlives it on the way
  // out. Only the database, the sector store and the two tile caches are filled in.
  lumvane::StationServices services;
  services.appDatabase = std::make_unique<lumvane::AppDatabase>();
  if (auto error = co_await services.appDatabase->initialize()) {
    co_return error;
  }
  services.terrainSectorDbService =
      std::make_unique<lumvane::TerrainSectorDbService>(services.appDatabase->database());
  const std::string terrainFolder = base.filePath(QStringLiteral("terrain_tiles")).toStdString();
  const std::string mapFolder = base.filePath(QStringLiteral("map_tiles")).toStdString();
  // mkpath also makes missing parents and accepts a folder that exists; both folders are in place
  // before the caches are built on them.
  QDir().mkpath(QString::fromStdString(terrainFolder));
  QDir().mkpath(QString::fromStdString(mapFolder));
  services.terrainCacheService = std::make_unique<lumvane::TerrainCacheService>(terrainFolder);
  services.mapTileCacheService = std::make_unique<lumvane::MapTileCacheService>(mapFolder);

  // Asks the database afresh at each call, so it serves both before and after the download. A
  // failed load counts as no sectors. The lambda is a coroutine with reference captures, so it
  // must stay a named local: a temporary would be gone when the coroutine resumes.
  auto held = [&]() -> common::Task<bool> {
    auto [stored, error] = co_await services.terrainSectorDbService->loadAll();
    const auto sectors = stored.value_or(std::vector<hovrin::TerrainSector>());
    co_return std::any_of(sectors.begin(), sectors.end(),
                          [&](const auto& sector) { return holds(sector, latitude, longitude); });
  };
  common::ProviderContainer container;
  lumvane::provideStationServices(container, services);
  QxErrorPtr outcome;
  if (!co_await held()) {
    static_cast<void>(container.read(lumvane::terrainSectorsProvider));
    // The box reaches kSectorHalfEdge to each side: a latitude of 60.0 gives 59.99 to 60.01.
    co_await container.notifier(lumvane::terrainSectorsProvider)
        .downloadSector(latitude - kSectorHalfEdge, longitude - kSectorHalfEdge,
                        latitude + kSectorHalfEdge, longitude + kSectorHalfEdge);
    // Success is judged by what reached the store, not by the download call, so a partly fetched
    // sector is reported as an error.
    if (!co_await held()) {
      outcome = InternalError::create("The terrain sector did not download (see the tile server)");
    }
  }
  // The container goes first, while the services it was given still work; then the caches, and the
  // database last. A failed download passes through here as well, which is why it sets `outcome`
  // instead of returning.
  container.dispose();
  services.mapTileCacheService->dispose();
  services.terrainCacheService->dispose();
  auto closeError = co_await services.appDatabase->close();
  // The sector's error wins over one from closing, being the earlier cause.
  co_return outcome ? outcome : closeError;
}

// Runs the steps in turn and ends the event loop whatever their result. `outcome` is a reference
// into the caller, which must keep it alive until the coroutine is done.
common::Task<void> seedAndQuit(Options options, QxErrorPtr& outcome) {
  // Copied out first, because the options are moved into seed on the next line.
  const auto sector = options.sector;
  outcome = co_await seed(std::move(options));
  if (!outcome && sector) {
    outcome = co_await prepareSector(sector->first, sector->second);
  }
  // Queued rather than called: if the coroutine finishes before exec() has started, a direct quit
  // would have no loop to end and the program would hang.
  QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                            Qt::QueuedConnection);
}

// Only ever lowers `ok`, so the caller can chain several options and test once at the end. Zero, a
// negative number and text that does not parse in the given base all fail; in base 16, "a000002"
// gives 167772162.
std::int64_t number(const QCommandLineParser& parser, const QCommandLineOption& option, int base,
                    bool& ok) {
  bool parsed = false;
  const auto value = parser.value(option).toLongLong(&parsed, base);
  ok = ok && parsed && value > 0;
  return value;
}

}  // namespace

// Exits with 2 for unusable arguments, 1 when a step failed and 0 when the profile is ready.
int main(int argc, char** argv) {
  const QCoreApplication app(argc, argv);
  // The application's own names, so that its folders and key protection are the ones found.
  QCoreApplication::setOrganizationName(QStringLiteral("korvesta"));
  QCoreApplication::setApplicationName(QStringLiteral("lumvane"));

  QCommandLineParser parser;
  parser.setApplicationDescription("Prepares a station profile for the simulated drone");
  parser.addHelpOption();
  const QCommandLineOption stationOption("station-node", "Station MANET address (hex).", "hex",
                                         "11000022");
  const QCommandLineOption droneOption("drone-node", "Drone MANET address (hex).", "hex",
                                       "a000002");
  const QCommandLineOption telemetryOption("telemetry-port", "Telemetry port.", "port", "9000");
  const QCommandLineOption registratorOption("registrator-port", "Registration port.", "port",
                                             "9001");
  const QCommandLineOption videoOption("video-port", "Video gate port.", "port", "30000");
  const QCommandLineOption bufferOption("log-buffer-mb", "Flight-log buffer size (MiB).", "MiB",
                                        "64");
  const QCommandLineOption keyOption("key-file", "Where the drone's key is written.", "path");
  const QCommandLineOption sectorOption(
      "sector", "Download the terrain sector around this point (degrees).", "lat,lon");
  parser.addOptions({stationOption, droneOption, telemetryOption, registratorOption, videoOption,
                     bufferOption, keyOption, sectorOption});
  // Does not return for --help or an unknown option: Qt prints its text and exits.
  parser.process(app);

  // The key file is the one required option without a default, so its presence has to be asked
  // for.
  bool ok = parser.isSet(keyOption);
  Options options;
  options.stationNode = number(parser, stationOption, 16, ok);
  options.droneNode = number(parser, droneOption, 16, ok);
  options.telemetryPort = number(parser, telemetryOption, 10, ok);
  options.registratorPort = number(parser, registratorOption, 10, ok);
  options.videoPort = number(parser, videoOption, 10, ok);
  options.logBufferMb = number(parser, bufferOption, 10, ok);
  options.keyFile = parser.value(keyOption).toStdString();
  if (parser.isSet(sectorOption)) {
    const QStringList parts = parser.value(sectorOption).split(',');
    bool latOk = false;
    bool lonOk = false;
    // value() returns a default for a missing part where indexing would be out of range, so "60"
    // alone gets as far as the size check and is refused there.
    const double latitude = parts.value(0).toDouble(&latOk);
    const double longitude = parts.value(1).toDouble(&lonOk);
    ok = ok && parts.size() == 2 && latOk && lonOk;
    options.sector = std::pair{latitude, longitude};
  }
  if (!ok) {
    std::fprintf(stderr,
                 "need --key-file, and addresses, ports and a buffer size above 0, and a sector "
                 "as lat,lon\n");
    return 2;
  }
  QxErrorPtr outcome;
  // The task object is kept until exec() has returned, since the coroutine may still be suspended
  // when this line is done. `outcome` is declared before it and so outlives it.
  const auto task = seedAndQuit(std::move(options), outcome);
  QCoreApplication::exec();
  if (outcome) {
    std::fprintf(stderr, "%s\n", outcome->format().c_str());
    return 1;
  }
  return 0;
}
