// The drone controller's hot paths, each against a baseline measured in the same run:
// - telemetry frames of ids 2, 5 and 10 through the Guarantor and the split into typed views
//   (none, one and three views per id), under virtual time and on the production scheduler,
//   against bare decodes of the same payloads;
// - an arm round trip to the simulated drone over loopback under 0, 200 and 2,000 telemetry
//   messages per second against the idle one;
// - reading 500 parameters against 50 bare request round trips of the same pages.
// Each checks that the work was done (views delivered, replies received) and fails otherwise.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "common/async/fake_scheduler.h"
#include "common/async/post.h"
#include "common/logger/logger.h"
#include "common/testing/allocation_counter.h"
#include "common/time/monotonic_clock.h"
#include "korvesta/types/manet/camera.h"
#include "korvesta/types/manet/telemetry.h"
#include "lumvane/drone_controller/drone_controller.h"
#include "pylox_transport/src/aes_cipher.h"
#include "tools/simdrone/sim_vehicle.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kStation = 0x0A000001;
constexpr std::uint32_t kDrone = 0x0A000002;
constexpr const char* kKey = "000102030405060708090A0B0C0D0E0F";
constexpr std::array<std::uint8_t, 3> kTelemetryIds{2, 5, 10};
// Frames of each id per batch, packed into one plaintext as a packet would carry them.
constexpr int kFramesPerId = 64;
constexpr int kParameters = 500;
// Batches built ahead of the timed span at a time.
constexpr int kBatchesAhead = 256;

bool failed = false;

void fail(benchmark::State& state, const char* why) {
  failed = true;
  state.SkipWithError(why);
}

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 2s) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limit.count()) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return true;
}

std::unique_ptr<simdrone::SimVehicle> makeVehicle(std::uint16_t stationPort) {
  simdrone::SimDroneConfig config;
  config.node = kDrone;
  config.stationNode = kStation;
  config.keyHex = kKey;
  config.stationPort = stationPort;
  config.modelStation = false;
  auto drone = simdrone::SimDrone::start(config);
  return drone.ok() ? std::make_unique<simdrone::SimVehicle>(std::move(drone).value()) : nullptr;
}

// A router, a controller over its Transport, and the simulated drone it has heard from.
struct Link {
  Link() {
    auto started = router.start({"127.0.0.1", 0});
    if (!spinUntil([&] { return started.done(); }) || started.takeResult() != nullptr) {
      return;
    }
    controller = std::make_unique<lumvane::DroneController>(
        common::NodeAddress(kDrone),
        std::make_unique<pylox::Transport>(std::make_shared<const pylox::QXPacketEncryptor>(
                                               pylox::AesGcmCipher::fromHexKey(kKey).value()),
                                           std::make_unique<pylox::Guarantor>(),
                                           common::NodeAddress(kStation),
                                           common::NodeAddress(kDrone), router));
    vehicle = makeVehicle(router.localPort());
    if (!vehicle) {
      return;
    }
    vehicle->sendTelemetry(7);
    heard = spinUntil([&] { return !controller->transport().endpoints().empty(); });
  }
  ~Link() {
    vehicle.reset();
    controller.reset();
    router.dispose();
  }

  pylox::UDPRouter router;
  std::unique_ptr<lumvane::DroneController> controller;
  std::unique_ptr<simdrone::SimVehicle> vehicle;
  bool heard = false;
};

// A link whose drone was heard, or nothing (and the run failed).
std::unique_ptr<Link> openLink(benchmark::State& state) {
  auto link = std::make_unique<Link>();
  if (!link->heard) {
    fail(state, "the drone was not heard");
    return nullptr;
  }
  return link;
}

// --- the split -------------------------------------------------------------------------------

// One plaintext of data units of ids 2, 5 and 10 with rising seqs, as the Guarantor reads them.
class TelemetryBatch {
 public:
  // Written by the drone's own encoder, so station and bench share nothing but the layout.
  TelemetryBatch() {
    namespace L = simdrone::layouts;
    using simdrone::Record;
    payloads_.push_back(
        simdrone::encode(L::vehiclePosition, Record()
                                                 .set("time", std::int64_t{1})
                                                 .set("lat", std::int64_t{470000000})
                                                 .set("lon", std::int64_t{80000000})
                                                 .set("alt_el", std::int64_t{50000})));
    payloads_.push_back(simdrone::encode(
        L::vehicleStatus, Record()
                              .set("flags", std::int64_t{1})
                              .set("flight_id", std::int64_t{12})
                              .set("motors_throttle", std::vector<std::int64_t>{10, 10, 10, 10})));
    payloads_.push_back(simdrone::encode(
        L::gimbalCameraStatus,
        Record().set("zoom", std::int64_t{100}).set("track_vec", std::vector<double>{0, 0, 1})));
  }

  [[nodiscard]] common::SharedBytes next() {
    Bytes plaintext;
    ++seq_;
    for (int i = 0; i < kFramesPerId; ++i) {
      for (std::size_t k = 0; k < kTelemetryIds.size(); ++k) {
        const auto seq = static_cast<std::uint32_t>((seq_ - 1) * kFramesPerId + i + 1);
        put(plaintext, seq, 4);
        plaintext.push_back(0);
        plaintext.push_back(kTelemetryIds[k]);
        put(plaintext, static_cast<std::uint32_t>(payloads_[k].size()), 4);
        plaintext.insert(plaintext.end(), payloads_[k].begin(), payloads_[k].end());
      }
    }
    return common::SharedBytes(std::move(plaintext));
  }

  [[nodiscard]] const std::vector<Bytes>& payloads() const noexcept { return payloads_; }

 private:
  static void put(Bytes& out, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) {
      out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
  }

  std::vector<Bytes> payloads_;
  std::int64_t seq_ = 0;
};

template <typename T>
common::Subscription countView(lumvane::DroneController& controller, std::int64_t& count) {
  return controller.getTelemetryStream<T>()->listen([&count](const T&) { ++count; });
}

// Under virtual time, or on the production scheduler as the station runs it: each packet is one
// loop turn that delivers its units. Both give each batch ten milliseconds and tick the Guarantor
// every hundred, so its windows keep the same twelve seconds of seqs and the two figures differ
// by the scheduler alone.
void splitIntoViews(benchmark::State& state, bool onLoop) {
  const int viewsPerId = static_cast<int>(state.range(0));
  std::optional<common::FakeScheduler> scheduler;
  if (!onLoop) {
    scheduler.emplace();
  }
  // Frames go straight into the Guarantor; the router is never started.
  pylox::UDPRouter router;
  lumvane::DroneController controller(
      common::NodeAddress(kDrone),
      std::make_unique<pylox::Transport>(std::make_shared<const pylox::QXPacketEncryptor>(
                                             pylox::AesGcmCipher::fromHexKey(kKey).value()),
                                         std::make_unique<pylox::Guarantor>(),
                                         common::NodeAddress(kStation), common::NodeAddress(kDrone),
                                         router));
  std::int64_t delivered = 0;
  std::vector<common::Subscription> views;
  for (int v = 0; v < viewsPerId; ++v) {
    views.push_back(countView<korvesta::VehiclePosition>(controller, delivered));
    views.push_back(countView<korvesta::VehicleStatus>(controller, delivered));
    views.push_back(countView<korvesta::GimbalCameraStatus>(controller, delivered));
  }
  TelemetryBatch batch;
  auto& guarantor = controller.transport().guarantor();
  // Plaintexts are built ahead, outside the timed span and the allocations counted: the router
  // hands the Guarantor bytes it already holds.
  std::vector<common::SharedBytes> ahead;
  std::size_t next = 0;
  std::size_t building = 0;
  common::WallTime at = common::MonotonicClock::now();
  std::int64_t batches = 0;
  // Posted after a packet's units, so when it has run the loop has delivered all of them.
  std::int64_t turnsEnded = 0;
  const common::AllocationCounter allocations;
  for (auto _ : state) {
    if (next == ahead.size()) {
      state.PauseTiming();
      const std::size_t before = allocations.count();
      ahead.clear();
      for (int i = 0; i < kBatchesAhead; ++i) {
        ahead.push_back(batch.next());
      }
      next = 0;
      building += allocations.count() - before;
      state.ResumeTiming();
    }
    ++batches;
    if (!onLoop) {
      guarantor.processIncomingMessage(ahead[next++], common::MonotonicClock::now());
      // The Transport's ticks trim the windows, as in the station.
      scheduler->advance(10ms);
      continue;
    }
    guarantor.processIncomingMessage(ahead[next++], at);
    common::postLater([&turnsEnded] { ++turnsEnded; });
    while (turnsEnded < batches) {
      QCoreApplication::processEvents();
    }
    at += 10ms;
    if (batches % 10 == 0) {
      guarantor.update(at);
    }
  }
  const auto frames = state.iterations() * kFramesPerId * 3;
  if (delivered != frames * viewsPerId || (onLoop && turnsEnded != batches)) {
    fail(state, "views missed frames");
    return;
  }
  state.SetItemsProcessed(frames);
  state.counters["allocs_per_frame"] =
      static_cast<double>(allocations.count() - building) / static_cast<double>(frames);
}

template <typename T>
std::int64_t decodes(std::span<const std::uint8_t> payload) {
  return T::deserialize(payload).message ? 1 : 0;
}

void bareDecodes(benchmark::State& state) {
  const TelemetryBatch batch;
  const auto& payloads = batch.payloads();
  std::int64_t decoded = 0;
  for (auto _ : state) {
    for (int i = 0; i < kFramesPerId; ++i) {
      decoded += decodes<korvesta::VehiclePosition>(payloads[0]);
      decoded += decodes<korvesta::VehicleStatus>(payloads[1]);
      decoded += decodes<korvesta::GimbalCameraStatus>(payloads[2]);
    }
    benchmark::DoNotOptimize(decoded);
  }
  const auto frames = state.iterations() * kFramesPerId * 3;
  if (decoded != frames) {
    fail(state, "decodes failed");
    return;
  }
  state.SetItemsProcessed(frames);
}

// --- requests over loopback ------------------------------------------------------------------

void armRoundTrip(benchmark::State& state) {
  const auto link = openLink(state);
  if (!link) {
    return;
  }
  const auto perSecond = static_cast<double>(state.range(0));
  for (const auto id : kTelemetryIds) {
    link->vehicle->setTelemetryRate(id, perSecond / static_cast<double>(kTelemetryIds.size()));
  }
  std::int64_t telemetry = 0;
  const auto positions = countView<korvesta::VehiclePosition>(*link->controller, telemetry);
  const auto statuses = countView<korvesta::VehicleStatus>(*link->controller, telemetry);
  const auto gimbal = countView<korvesta::GimbalCameraStatus>(*link->controller, telemetry);
  const auto sentBefore = link->vehicle->telemetrySent();
  QElapsedTimer clock;
  clock.start();
  std::int64_t flight = 0;
  for (auto _ : state) {
    auto arm = link->controller->arm(++flight);
    if (!spinUntil([&] { return arm.done(); }) || arm.takeResult() != nullptr) {
      fail(state, "arm failed");
      return;
    }
  }
  const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
  const auto sent = link->vehicle->telemetrySent() - sentBefore;
  if (perSecond > 0 && (telemetry == 0 || static_cast<double>(sent) < perSecond * seconds * 0.5)) {
    fail(state, "the telemetry load did not flow");
    return;
  }
  state.counters["telemetry_per_second"] = static_cast<double>(telemetry) / seconds;
  state.SetItemsProcessed(state.iterations());
}

simdrone::ParameterTable parameterTable() {
  simdrone::ParameterTable table;
  for (int i = 0; i < kParameters; ++i) {
    const auto low = static_cast<std::uint8_t>(i);
    table.parameters.push_back({"PARAM_" + std::to_string(i), 0, {low, 0, 0, 0}, {0, 0, 0, 0}, 3});
  }
  return table;
}

void allParameters(benchmark::State& state) {
  const auto link = openLink(state);
  if (!link) {
    return;
  }
  link->vehicle->setParameters(parameterTable());
  for (auto _ : state) {
    auto read = link->controller->getAllParameters();
    if (!spinUntil([&] { return read.done(); }, 10s)) {
      fail(state, "the read did not end");
      return;
    }
    const auto result = read.takeResult();
    if (!result.ok() || result.value().size() != kParameters) {
      fail(state, "parameters missing");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

common::Task<bool> barePages(pylox::Transport* transport) {
  for (std::int64_t offs = 0; offs < kParameters; offs += 10) {
    korvesta::ParameterRequest request;
    request.offs = offs;
    request.count = 10;
    const auto message = zaddle::ZaddleProtocolMessage::of(16, request);
    auto reply = co_await transport->sendRequest(message);
    if (!reply.ok() || reply.value().id() != 18) {
      co_return false;
    }
  }
  co_return true;
}

void bareParameterRequests(benchmark::State& state) {
  const auto link = openLink(state);
  if (!link) {
    return;
  }
  link->vehicle->setParameters(parameterTable());
  for (auto _ : state) {
    auto pages = barePages(&link->controller->transport());
    if (!spinUntil([&] { return pages.done(); }, 10s) || !pages.takeResult()) {
      fail(state, "a page went unanswered");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

double rateOf(const benchmark::BenchmarkReporter::Run& run) {
  const auto items = run.counters.find("items_per_second");
  return items == run.counters.end() ? 0.0 : items->second.value;
}

// The run whose name starts with `prefix` (names carry the argument and timing suffixes).
const benchmark::BenchmarkReporter::Run* runNamed(const bench::RatioReporter& runs,
                                                  const std::string& prefix) {
  for (const auto& [name, run] : runs.runs()) {
    if (name == prefix || name.starts_with(prefix + "/")) {
      return &run;
    }
  }
  return nullptr;
}

void compare(const bench::RatioReporter& runs, const std::string& measured,
             const std::string& baseline, double limit) {
  const auto* m = runNamed(runs, measured);
  const auto* b = runNamed(runs, baseline);
  std::optional<double> ratio;
  std::string rate;
  if (m != nullptr && b != nullptr && rateOf(*m) > 0) {
    ratio = rateOf(*b) / rateOf(*m);
    rate = "(" + std::to_string(static_cast<long long>(rateOf(*m))) + " per second)";
  }
  runs.goals().check(measured + " / " + baseline.substr(baseline.rfind('/') + 1) + " (time)", ratio,
                     bench::Bound::atMost, limit, "x", rate);
}

void printRatios(const bench::RatioReporter& runs) {
  std::printf("\nagainst the baselines of this run:\n");
  // No view: what the Guarantor's data path alone costs per frame, for scale.
  for (const std::string views : {"split/views", "split/views_on_loop"}) {
    compare(runs, views + "/views:0", "split/bare_decode", 3.0);
    compare(runs, views + "/views:1", "split/bare_decode", 3.0);
    const auto* m = runNamed(runs, views + "/views:3");
    runs.goals().check(views + "/views:3, frames per second",
                       m != nullptr ? std::optional<double>(rateOf(*m)) : std::nullopt,
                       bench::Bound::atLeast, 100000);
  }
  compare(runs, "arm/telemetry/telemetry:200", "arm/telemetry/telemetry:0", 2.0);
  compare(runs, "arm/telemetry/telemetry:2000", "arm/telemetry/telemetry:0", 2.0);
  compare(runs, "parameters/all_500", "parameters/bare_50_requests", 1.2);
}

}  // namespace

int main(int argc, char** argv) {
  const QCoreApplication app(argc, argv);
  common::initLogger("");
  common::setLoggerLevel(common::LogLevel::severe);
  benchmark::RegisterBenchmark("split/bare_decode", bareDecodes);
  for (const bool onLoop : {false, true}) {
    benchmark::RegisterBenchmark(onLoop ? "split/views_on_loop" : "split/views", splitIntoViews,
                                 onLoop)
        ->ArgName("views")
        ->Arg(0)
        ->Arg(1)
        ->Arg(3);
  }
  benchmark::RegisterBenchmark("arm/telemetry", armRoundTrip)
      ->ArgName("telemetry")
      ->Arg(0)
      ->Arg(200)
      ->Arg(2000)
      ->UseRealTime()
      ->MinTime(1.0);
  benchmark::RegisterBenchmark("parameters/bare_50_requests", bareParameterRequests)->UseRealTime();
  benchmark::RegisterBenchmark("parameters/all_500", allParameters)->UseRealTime();
  const int status = bench::runBenchmarks(argc, argv, printRatios);
  common::shutdownLogger();
  return failed ? 1 : status;
}
