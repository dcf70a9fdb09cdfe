// One position and one status message through the whole provider graph, with the listeners the
// flight screen keeps on it, against decoding the same two payloads and calling the position
// conversion, the warning rules and the pilot notifications directly. Goal: at most 20 us per
// pair through the graph. Both check the work they claim: every message reaches its listener,
// every baseline decode succeeds.

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "common/async/fake_scheduler.h"
#include "common/logger/logger.h"
#include "common/state/provider_container.h"
#include "common/testing/allocation_counter.h"
#include "common/time/monotonic_clock.h"
#include "lumvane/app/providers/pilot_notifications.h"
#include "lumvane/app/providers/station_services_provider.h"
#include "lumvane/app/providers/vehicle_position_data.h"
#include "lumvane/app/providers/vehicle_state_providers.h"
#include "lumvane/app/providers/warning_levels.h"
#include "lumvane/storage/app_database.h"
#include "pylox_transport/src/aes_cipher.h"
#include "tools/simdrone/messages.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Both ends of the transport are built from fixed node numbers. The router is not started, so no
// socket traffic to either of them is part of the measurement.
constexpr std::uint32_t kStation = 0x0A000001;
constexpr std::uint32_t kDrone = 0x0A000002;
// The key only has to parse, because the transport's constructor needs a cipher. The benchmark
// hands plaintext to the Guarantor, so decryption is not in the measured time.
constexpr const char* kKey = "000102030405060708090A0B0C0D0E0F";
constexpr double kGoalMicroseconds = 20.0;
// The library appends "/real_time" to the name of a run registered with UseRealTime. These strings
// must equal the registered name plus that suffix, or summary finds no figures.
constexpr const char* kGraph = "through_the_graph/real_time";
constexpr const char* kDirect = "direct/real_time";

// Set by fail and never cleared, so one bad run makes the whole process exit with 1 even when
// later runs succeed.
bool failed = false;

// SkipWithError marks the run but does not leave the benchmark function, so a caller has to return
// by itself.
void fail(benchmark::State& state, const char* why) {
  failed = true;
  state.SkipWithError(why);
}

Bytes positionPayload() {
  return simdrone::encode(simdrone::layouts::vehiclePosition,
                          simdrone::Record()
                              .set("lat", std::int64_t{473977420})
                              .set("lon", std::int64_t{85455940})
                              .set("alt_el", std::int64_t{160000})
                              .set("alt_gnd", std::int64_t{12000})
                              .set("vel_ned", std::vector<std::int64_t>{3000, -4000, -1500})
                              .set("att_q_ned", std::vector<std::int64_t>{23170, 0, 0, 23170})
                              .set("home_lla.lat", std::int64_t{473977000})
                              .set("home_lla.lon", std::int64_t{85455000}));
}

Bytes statusPayload() {
  return simdrone::encode(simdrone::layouts::vehicleStatus,
                          simdrone::Record()
                              .set("bat_level", std::int64_t{45})
                              .set("gnss_fix", std::int64_t{3})
                              .set("current_mode", std::int64_t{3})
                              .set("flags", std::int64_t{1})
                              .set("motors_throttle", std::vector<std::int64_t>{10, 10, 10, 10})
                              .set("autoland_delay", std::int64_t{7})
                              .set("obstacle_status_range", std::int64_t{1}));
}

// One plaintext holding a position and a status as data units with rising numbers.
class PairStream {
 public:
  // A call uses two numbers: the first pair carries 1 and 2, the second 3 and 4. The plaintext is
  // a fresh vector each time, so its allocations count towards the graph's figure.
  [[nodiscard]] common::SharedBytes next() {
    Bytes plaintext;
    append(plaintext, 2, position_);
    append(plaintext, 5, status_);
    return common::SharedBytes(std::move(plaintext));
  }

 private:
  // A unit is a 10-byte header and then the payload: four bytes of number, a zero byte, the id,
  // four bytes of payload length. A 40-byte payload therefore takes 50 bytes.
  void append(Bytes& out, std::uint8_t id, const Bytes& payload) {
    put(out, ++seq_);
    out.push_back(0);
    out.push_back(id);
    put(out, static_cast<std::uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
  }
  // Lowest byte first, whatever the host's byte order: 258 is written as 2, 1, 0, 0.
  static void put(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
      out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
  }

  Bytes position_ = positionPayload();
  Bytes status_ = statusPayload();
  // Raised before use, so numbering starts at 1. The library may call the benchmark several times;
  // each call makes a new stream together with a new Guarantor, so the restart never meets numbers
  // from an earlier call.
  std::uint32_t seq_ = 0;
};

// Builds a real database, drone manager and provider container, then feeds them one pair per
// iteration. Locals are destroyed in reverse order, so the scheduler and the folder outlive the
// database that uses them.
void throughTheGraph(benchmark::State& state) {
  common::FakeScheduler scheduler;
  QTemporaryDir folder;
  lumvane::AppDatabase database(
      [&folder]() -> common::Result<std::string> { return folder.path().toStdString(); },
      lumvane::readBundledAsset);
  auto opened = database.initialize();
  // The result is taken only once the task is done. A non-empty result is an error, so success is
  // the empty one.
  if (!scheduler.runUntil([&opened] { return opened.done(); }) || opened.takeResult()) {
    fail(state, "no database");
    return;
  }
  lumvane::FlightDbService flights(database.database());
  // Frames go straight into the Guarantor; the router is never started.
  pylox::UDPRouter router;
  lumvane::RegisteredDrone drone;
  drone.node = common::NodeAddress(kDrone);
  const auto manager = lumvane::DroneManager::create(
      drone,
      std::make_unique<lumvane::DroneController>(
          drone.node,
          std::make_unique<pylox::Transport>(std::make_shared<const pylox::QXPacketEncryptor>(
                                                 pylox::AesGcmCipher::fromHexKey(kKey).value()),
                                             std::make_unique<pylox::Guarantor>(),
                                             common::NodeAddress(kStation), drone.node, router)),
      flights);
  lumvane::StationServices services;
  // The manager is in place before the container is built, so the listeners start with an active
  // drone.
  services.activeDroneManager.set(manager);
  std::int64_t positions = 0;
  std::int64_t statuses = 0;
  std::int64_t changes = 0;
  {
    // The inner block ends the subscriptions first and then the container, before the manager is
    // disposed of. The counters the callbacks refer to are declared outside it and so outlive
    // them.
    common::ProviderContainer container;
    lumvane::provideStationServices(container, services);
    std::vector<common::Subscription> screen;
    // One counter serves all the derived values, so it cannot tell which of them changed.
    auto count = [&changes](const auto&, const auto&) { ++changes; };
    screen.push_back(container.listen(lumvane::vehiclePositionDataProvider,
                                      [&positions](const auto&, const auto&) { ++positions; }));
    screen.push_back(container.listen(lumvane::vehicleStatusProvider,
                                      [&statuses](const auto&, const auto&) { ++statuses; }));
    screen.push_back(container.listen(lumvane::droneOnlineProvider, count));
    screen.push_back(container.listen(lumvane::homePointProvider, count));
    screen.push_back(container.listen(lumvane::vehicleAltProvider, count));
    screen.push_back(container.listen(lumvane::warningLevelsProvider, count));
    screen.push_back(container.listen(lumvane::pilotNotificationsProvider, count));
    screen.push_back(container.listen(lumvane::vehicleOnGroundStatusProvider, count));
    screen.push_back(container.listen(lumvane::activeFlightElapsedProvider, count));
    screen.push_back(container.listen(lumvane::telemetryQualityProvider, count));
    PairStream pairs;
    auto& guarantor = manager->controller().transport().guarantor();
    // Starts after the listeners are attached and the payloads encoded, which keeps the set-up out
    // of the allocation count.
    const common::AllocationCounter allocations;
    for (auto _ : state) {
      guarantor.processIncomingMessage(pairs.next(), common::MonotonicClock::now());
      // Draining the scheduler inside the loop charges deferred work to the pair that caused it,
      // rather than leaving it to pile up outside the timing.
      scheduler.runUntilIdle();
    }
    // An iteration is two messages: 30,000 allocations over 1,000 iterations give 15 per message.
    state.counters["allocs_per_message"] =
        static_cast<double>(allocations.count()) / static_cast<double>(2 * state.iterations());
  }
  // The manager was given the flight service, which works on the database, so it goes before the
  // database closes. Closing is asynchronous and needs the scheduler to run.
  manager->dispose();
  auto closed = database.close();
  scheduler.runUntil([&closed] { return closed.done(); });
  // The payloads never change, yet position and status must notify once per pair. Derived values
  // need not change again after the first pair, so for them one notification is enough.
  if (positions != state.iterations() || statuses != state.iterations() || changes == 0) {
    fail(state, "listeners missed messages");
    return;
  }
  // Items are pairs here, while the allocation counter is per single message.
  state.SetItemsProcessed(state.iterations());
}

// The same payload bytes are decoded again on each pass, with no framing, scheduler or providers,
// so building the plaintext weighs on the graph's side of the ratio alone.
void direct(benchmark::State& state) {
  const Bytes position = positionPayload();
  const Bytes status = statusPayload();
  std::int64_t done = 0;
  const common::AllocationCounter allocations;
  for (auto _ : state) {
    const auto decodedPosition = korvesta::VehiclePosition::deserialize(position);
    const auto decodedStatus = korvesta::VehicleStatus::deserialize(status);
    if (!decodedPosition.message || !decodedStatus.message) {
      break;
    }
    const lumvane::VehiclePositionData data = lumvane::_compute(*decodedPosition.message);
    // The inputs the graph gathers from its providers are filled in by hand: the height comes from
    // the position just converted, and armed is simply set.
    lumvane::WarningInputs inputs;
    inputs.status = *decodedStatus.message;
    inputs.alt = {data.altGndM, lumvane::AltSource::rangefinder};
    inputs.armed = true;
    // Without this the compiler could drop a call whose result is unused.
    benchmark::DoNotOptimize(lumvane::warningLevelsFor(inputs));
    benchmark::DoNotOptimize(lumvane::pilotNotificationsFor(true, inputs.status));
    ++done;
  }
  state.counters["allocs_per_message"] =
      static_cast<double>(allocations.count()) / static_cast<double>(2 * state.iterations());
  if (done != state.iterations()) {
    fail(state, "decodes failed");
    return;
  }
  state.SetItemsProcessed(state.iterations());
}

// A run left out by a command-line filter has no figures: its allocations print as 0.0, and a
// missing graph time reaches the goal check as an empty value instead of being dereferenced. A
// time of 15,000 ns is checked as 15 us, within the goal of 20.
void summary(const bench::RatioReporter& runs) {
  std::printf("\n");
  runs.printRatio("graph over direct, per position and status", kGraph, kDirect);
  const auto graph = runs.time(kGraph);
  std::printf("  %.1f allocations per message through the graph (direct %.1f)\n",
              runs.counter(kGraph, "allocs_per_message").value_or(0),
              runs.counter(kDirect, "allocs_per_message").value_or(0));
  runs.goals().check("a position and a status through the graph",
                     graph ? std::optional<double>(*graph / 1000.0) : std::nullopt,
                     bench::Bound::atMost, kGoalMicroseconds, " us");
}

}  // namespace

int main(int argc, char** argv) {
  const QCoreApplication app(argc, argv);
  common::initLogger("");
  // Set before the runs, so that less severe log messages do not add their cost to the timings.
  common::setLoggerLevel(common::LogLevel::severe);
  benchmark::RegisterBenchmark("through_the_graph", throughTheGraph)
      ->Unit(benchmark::kNanosecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("direct", direct)->Unit(benchmark::kNanosecond)->UseRealTime();
  const int status = bench::runBenchmarks(argc, argv, summary);
  // A failed run overrides the status of the goal checks.
  return failed ? 1 : status;
}
