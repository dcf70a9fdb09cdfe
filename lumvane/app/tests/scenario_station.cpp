/*
 * Runs a complete station inside a test, with its own data folder, log and UDP ports, and builds
 * simulated drones that talk to it. The constructor prepares the ports and configuration, seed()
 * writes the configuration and drones to the database and closes it, and start() brings up the
 * service manager on the same folder. Because folder and key options are shared, a station stopped
 * and started again finds its earlier data. The free functions turn recorded traffic into values a
 * test can compare.
 */
#include "lumvane/app/tests/scenario_station.h"

#include <QElapsedTimer>

#include <algorithm>
#include <set>

#include "common/logger/logger.h"
#include "common/testing/free_ports.h"
#include "common/testing/log_file.h"
#include "common/time/iso_time.h"
#include "lumvane/protection/local_data_protector.h"
#include "lumvane/storage/app_database.h"
#include "lumvane/storage/stores/app_config_db_service.h"
#include "lumvane/storage/stores/drone_storage_service.h"

namespace lumvane::scenarios {
namespace {

// When no ports could be found, the default StationPorts is returned instead of indexing into an
// empty list.
StationPorts freePorts() {
  const std::vector<std::uint16_t> ports = common::freeUdpPorts(3);
  return ports.empty() ? StationPorts{} : StationPorts{ports[0], ports[1], ports[2]};
}

// Used by both seed() and start(): the keys must lie in the same place, or the station could not
// read the drones that seed() protected.
LocalDataProtector::Options protectorOptions(const std::string& folder) {
  return {QString::fromStdString(folder + "/keys"), {}};
}

// Far above what a drone numbers its data from after a restart.
constexpr std::uint32_t kRestartedDataSeq = 100000;

FolderFinder folderOf(const std::string& folder) {
  // Captures the folder by value, as the finder is called after the argument may be gone.
  return [folder]() -> common::Result<std::string> { return folder; };
}

// Takes the completer by value so that the coroutine keeps its own copy while it is suspended.
common::Task<void> pass(common::Completer<void> gate) { co_await gate; }

// Sorts three outcomes: no value means the step did not finish, a non-null error gives its text,
// and a null error is success, returned as an empty Failure.
Failure failedWith(const std::string& step, const std::optional<common::QxErrorPtr>& outcome) {
  if (!outcome) {
    return step + " did not finish";
  }
  if (*outcome) {
    return step + ": " + (*outcome)->format();
  }
  return std::nullopt;
}

}  // namespace

// `from` is an index into the drone's record, not a time: pass the count noted earlier to get only
// what came later. Frames that do not decode are skipped, so the result can be shorter than the
// record.
std::vector<ReceivedControls> manualControlsSince(const simdrone::SimVehicle& drone,
                                                  std::size_t from) {
  std::vector<ReceivedControls> seen;
  const auto& received = drone.received(kManualControlId);
  for (std::size_t i = from; i < received.size(); ++i) {
    auto decoded =
        simdrone::decode(simdrone::layouts::vehicleManualControl, received[i].frame.payload);
    if (!decoded) {
      continue;
    }
    const auto& values = std::get<std::vector<std::int64_t>>(decoded->record.values["controls"]);
    ReceivedControls controls{received[i].at, {}};
    // Copies no more than the axes array holds; when fewer values arrive, the remaining axes keep
    // their initial value.
    std::copy_n(values.begin(), std::min(values.size(), controls.axes.size()),
                controls.axes.begin());
    seen.push_back(controls);
  }
  return seen;
}

// Spins instead of sleeping, so station and drones keep working meanwhile. The elapsed clock ends
// the wait; the extra second is only an upper bound, 1300 ms for a span of 300 ms.
void runFor(std::chrono::milliseconds span) {
  QElapsedTimer clock;
  clock.start();
  common::spinUntil([&] { return clock.elapsed() >= span.count(); }, span + 1s);
}

RegisteredDrone droneA() {
  RegisteredDrone drone;
  drone.encryptionKey = kKeyA;
  drone.node = common::NodeAddress(kDroneA);
  drone.createdAt = common::wallNow();
  return drone;
}

ScenarioStation::ScenarioStation() : ports_(freePorts()) {
  common::initLogger(folder() + "/station.log");
  config_ = AppConfig::defaults().copyWith({
      .manetAddress = kStation,
      .networkInterfaceIp = "127.0.0.1",
      .telemetryListenPort = ports_.telemetry,
      .registratorDefaultTimeout = 3,
      .registratorUdpPort = ports_.registration,
      .videoGatePort = ports_.video,
      .logBufferSizeMb = 1,
  });
  noticeSub_ = userErrorEvents().listen(
      [this](const UserErrorReport& report) { notices_.push_back(report); });
}

// The station is stopped while notices and log still work. The subscription is cancelled because
// its callback holds this object, and the logger goes last.
ScenarioStation::~ScenarioStation() {
  if (running_) {
    static_cast<void>(stop());
  }
  noticeSub_.cancel();
  common::shutdownLogger();
}

// Call it before start(), since the station reads its configuration and drones from this database.
Failure ScenarioStation::seed(const std::vector<RegisteredDrone>& drones) {
  AppDatabase database(folderOf(folder()), readBundledAsset);
  if (auto failure = failedWith("opening the database", finish(database.initialize()))) {
    return failure;
  }
  AppConfigDbService configs(database.database());
  auto failure = failedWith("saving the configuration", finish(configs.saveConfig(config_)));
  DroneStorageService store(std::make_shared<DroneCache>(), database.database(),
                            std::make_shared<LocalDataProtector>(protectorOptions(folder())));
  for (const RegisteredDrone& drone : drones) {
    // After a first failure the remaining drones are skipped, but the database is still closed,
    // and the earlier failure is the one reported.
    if (!failure) {
      failure = failedWith("saving a drone", finish(store.saveDrone(drone)));
    }
  }
  const auto closed = failedWith("closing the database", finish(database.close()));
  return failure ? failure : closed;
}

Failure ScenarioStation::start(std::uint16_t offerPort) {
  ServiceManagerOptions options;
  options.dataFolder = folderOf(folder());
  options.protectorFactory = [folder = folder()]() -> std::unique_ptr<DataProtector> {
    return std::make_unique<LocalDataProtector>(protectorOptions(folder));
  };
  options.offerTarget = OfferTarget{"127.0.0.1", offerPort};
  options.fetchNetworkAddresses = [] { return std::vector<std::string>{"127.0.0.1"}; };
  // Reads applyGate_ when the hold is asked for, not when the options are built, so a gate
  // exchanged in between takes effect.
  options.applyHold = [this] { return pass(applyGate_); };
  manager_ = std::make_unique<ServiceManager>(std::move(options));
  container_ = std::make_unique<common::ProviderContainer>();
  // Set before init, so that the destructor also disposes of a station whose init failed or did
  // not finish.
  running_ = true;
  return failedWith("init", finish(manager_->init(*container_), 20s));
}

Failure ScenarioStation::stop() {
  // Cleared first so that the destructor does not dispose a second time. The manager goes before
  // the container it was initialised with.
  running_ = false;
  const bool disposed = finish(manager_->dispose());
  container_->dispose();
  return disposed ? Failure() : Failure("dispose did not finish");
}

std::unique_ptr<simdrone::SimVehicle> ScenarioStation::makeDrone(std::uint32_t node,
                                                                 const std::string& keyHex,
                                                                 bool modelStation) {
  simdrone::SimDroneConfig link;
  link.node = node;
  link.stationNode = kStation;
  link.keyHex = keyHex;
  link.stationPort = ports_.telemetry;
  link.modelStation = modelStation;
  link.modelConfirmingStation = true;
  if (modelStation) {
    link.firstDataSeq = kRestartedDataSeq;
  }
  auto started = simdrone::SimDrone::start(link);
  // Callers must check for null, which means the simulated drone could not start.
  if (!started.ok()) {
    return nullptr;
  }
  auto vehicle = std::make_unique<simdrone::SimVehicle>(std::move(started).value());
  startTelemetry(*vehicle);
  return vehicle;
}

void ScenarioStation::startTelemetry(simdrone::SimVehicle& vehicle) {
  for (const std::uint8_t id : {kPositionId, kStatusId, kGimbalStatusId}) {
    vehicle.setTelemetryRate(id, 10);
  }
}

bool ScenarioStation::waitForEndpoint(std::chrono::milliseconds limit) {
  return common::spinUntil(
      [&] {
        // Fetched again on each poll, because the active drone can appear or be replaced during
        // the wait.
        const auto drone = activeDrone();
        return drone && !drone->controller().transport().endpoints().empty();
      },
      limit);
}

bool ScenarioStation::connectedTo(std::uint32_t node) const {
  const auto drone = activeDrone();
  return drone && drone->nodeAddress() == common::NodeAddress(node);
}

std::optional<std::vector<SqlRow>> ScenarioStation::rows(SqlText table) {
  auto read = manager_->appDatabase->database()->query(table);
  auto result = finish(read);
  // An unfinished query and a failed one both give no value, while an empty table gives an empty
  // list, so the two cases stay distinct.
  if (!result || !result->ok()) {
    return std::nullopt;
  }
  return std::move(*result).value();
}

bool ScenarioStation::noticed(const std::string& message) const {
  for (const UserErrorReport& report : notices_) {
    // Matches the start of the message only, so a notice with details appended is still found.
    if (report.message.starts_with(message)) {
      return true;
    }
  }
  return false;
}

// The offset is kept between calls, so a test can call this once and drop the result to look only
// at what is logged afterwards.
std::string ScenarioStation::newLog() {
  return common::readNewText(folder() + "/station.log", logOffset_);
}

std::vector<simdrone::RecordedFrame> distinctRequests(
    const std::vector<simdrone::RecordedFrame>& copies) {
  std::vector<simdrone::RecordedFrame> requests;
  std::set<std::uint32_t> seen;
  for (const simdrone::RecordedFrame& copy : copies) {
    // Keeps the first copy of each sequence number in order of arrival: 7, 7, 8, 7 becomes 7, 8.
    // Pass frames of one sender, as equal numbers from two would be merged.
    if (seen.insert(copy.seq).second) {
      requests.push_back(copy);
    }
  }
  return requests;
}

}  // namespace lumvane::scenarios
