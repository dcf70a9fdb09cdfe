// Registration on real loopback sockets and real time. The offer cadence: the intervals at which
// the simulated drone hears the offers, beside a bare 1 s timer running on the same loop. The
// registration: from the drone's first request to its node configuration, beside the two database
// writes that storing the drone costs, measured inside that registration; the answer must not wait
// for the drone to repeat its request. Forged nodes: what the links of a window's 64 nodes add to
// the resident memory, for requests anyone who heard the offer can seal; under 16 MiB.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/percentile.h"
#include "bench/support/ratio_reporter.h"
#include "bench/support/resident_memory.h"
#include "common/async/scheduler.h"
#include "common/logger/logger.h"
#include "lumvane/protection/local_data_protector.h"
#include "lumvane/registrator/registrator.h"
#include "lumvane/storage/app_database.h"
#include "lumvane/storage/stores/drone_storage_service.h"
#include "tools/simdrone/registration_client.h"

namespace {

using namespace std::chrono_literals;

// The station's own node address; the simulated drones count up from kFirstDrone, so the five
// registrations use 0x0A000100 to 0x0A000104.
constexpr std::uint32_t kStation = 0x11000022;
constexpr std::uint32_t kFirstDrone = 0x0A000100;
// Eleven offers give ten intervals to take percentiles from.
constexpr int kOffers = 11;
constexpr int kRegistrations = 5;

// Set beside each SkipWithError call, so that main can exit with 1 whatever status the benchmark
// runner returns.
bool failed = false;

// Sleeps in the loop between events; a coarse wake-up bounds the wait.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QElapsedTimer clock;
  clock.start();
  QTimer wake;
  // Nothing is connected to this timer. Its timeouts only end the blocking wait below, since on a
  // loop without other events processEvents would not return and the limit would never be checked.
  wake.start(20);
  // The condition is tested before the clock, so one that came true during the last wait still
  // counts even if the limit has just passed.
  while (!done()) {
    if (clock.elapsed() > limit.count()) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// The count is taken as microseconds: 1,500 becomes 1.5 ms.
double ms(common::Duration duration) { return static_cast<double>(duration.count()) / 1000.0; }

// Differences between neighbouring stamps: n stamps give n - 1 values, and none or one give an
// empty result. Stamps at 0, 1000 and 2001 ms yield 1000 and 1001.
std::vector<double> intervals(const std::vector<common::Duration>& times) {
  std::vector<double> result;
  for (std::size_t i = 1; i < times.size(); ++i) {
    result.push_back(ms(times[i] - times[i - 1]));
  }
  return result;
}

lumvane::RegistratorConfig loopbackConfig(std::int64_t timeoutSeconds) {
  lumvane::RegistratorConfig config = lumvane::RegistratorConfig::builtIn();
  config.manetAddress = kStation;
  config.timeoutSeconds = timeoutSeconds;
  // Port 0 lets the system pick a free port, so a run cannot collide with a port already in use.
  config.udpConfig.port = 0;
  return config;
}

// Owns the task while the loop runs it, and returns after about 5 s even if it is unfinished. The
// caller is not told which happened, so the benchmarks judge by what the drone received or by the
// link count.
void run(common::Task<void> task) {
  spinUntil([&] { return task.done(); }, 5s);
}

// Turns every drone down without touching a database, for the benchmarks that do not measure
// storing.
common::Task<bool> notStored(lumvane::RegisteredDrone) { co_return false; }

void offerInterval(benchmark::State& state) {
  for (auto _ : state) {
    simdrone::RegistrationClientConfig listener;
    // The listener only records offers, so no registration traffic shares the loop with the
    // cadence being measured.
    listener.answerOffers = false;
    auto client = simdrone::RegistrationClient::start(listener).value();
    lumvane::RegistratorOptions options;
    options.offerTarget = lumvane::OfferTarget{"127.0.0.1", client->offerPort()};
    lumvane::Registrator registrator(notStored, std::move(options));
    // A timeout of 12 s leaves room for the ten 1 s gaps between eleven offers.
    run(registrator.applyConfig(loopbackConfig(kOffers + 1)));

    // Seeded with the creation time, so the first interval runs from the timer's start to its
    // first tick. The vector is declared before the timer that writes to it and therefore outlives
    // it.
    std::vector<common::Duration> bareTicks{common::Scheduler::current().now()};
    const common::Timer bare = common::Scheduler::current().every(
        1s, [&] { bareTicks.push_back(common::Scheduler::current().now()); });
    run(registrator.start());
    const bool heard = spinUntil(
        [&] { return client->offers().size() >= static_cast<std::size_t>(kOffers); }, 20s);
    // Disposed before the outcome is examined, so the early return also leaves a stopped
    // registrator.
    run(registrator.dispose());
    if (!heard) {
      failed = true;
      state.SkipWithError("the drone did not hear every offer");
      return;
    }
    std::vector<common::Duration> heardAt;
    for (const auto& offer : client->offers()) {
      heardAt.push_back(offer.heardAt);
    }
    const auto offers = intervals(heardAt);
    const auto ticks = intervals(bareTicks);
    state.counters["p50_ms"] = bench::percentile(offers, 0.5);
    state.counters["p99_ms"] = bench::percentile(offers, 0.99);
    state.counters["bare_p50_ms"] = bench::percentile(ticks, 0.5);
    state.counters["bare_p99_ms"] = bench::percentile(ticks, 0.99);
    state.counters["offers"] = static_cast<double>(heardAt.size());
  }
}

// The storage side of a registration: a database in the given folder, a temporary folder for the
// protector's keys, and the drone store on top. The caller's folder must outlive the object, as
// QTemporaryDir deletes its directory when destroyed. Members are destroyed in reverse order, so
// the drone store goes before the database and the keys folder last.
class Station {
 public:
  explicit Station(const QTemporaryDir& folder)
      : database_(
            [path = folder.path().toStdString()]() -> common::Result<std::string> { return path; },
            lumvane::readBundledAsset) {}

  // Has to succeed before store() or stored() is called, because drones_ is null until then.
  bool open() {
    auto opened = database_.initialize();
    spinUntil([&] { return opened.done(); }, 5s);
    // The result is an error pointer, so a non-null one means failure; it is read only once the
    // task is done.
    if (!opened.done() || opened.result()) {
      return false;
    }
    drones_ = std::make_unique<lumvane::DroneStorageService>(
        std::make_shared<lumvane::DroneCache>(), database_.database(),
        std::make_shared<lumvane::LocalDataProtector>(
            lumvane::LocalDataProtector::Options{keysFolder_.path(), {}}));
    return true;
  }
  void close() {
    auto closed = database_.close();
    spinUntil([&] { return closed.done(); }, 5s);
  }

  // The new drone replaces any stored one: two writes.
  common::Task<bool> store(lumvane::RegisteredDrone drone) {
    const common::Duration start = common::Scheduler::current().now();
    // The save runs only if clearing succeeded. The clock spans both awaits, including the time
    // the coroutine is suspended, and the duration is recorded on failure too.
    auto error = co_await drones_->clear();
    if (!error) {
      error = co_await drones_->saveDrone(drone);
    }
    lastStoreMs_ = ms(common::Scheduler::current().now() - start);
    co_return error == nullptr;
  }

  // How long the last store took, from its start to its writes' completion.
  [[nodiscard]] double lastStoreMs() const { return lastStoreMs_; }

  [[nodiscard]] std::size_t stored() const { return drones_->getAllDrones().size(); }

 private:
  QTemporaryDir keysFolder_;
  lumvane::AppDatabase database_;
  std::unique_ptr<lumvane::DroneStorageService> drones_;
  double lastStoreMs_ = 0;
};

// Registers five drones one after another, each with a fresh client and registrator but the same
// station, so every store after the first also replaces a drone.
void registrationLatency(benchmark::State& state) {
  for (auto _ : state) {
    const QTemporaryDir folder;
    Station station(folder);
    if (!station.open()) {
      failed = true;
      state.SkipWithError("the database did not open");
      return;
    }
    std::vector<double> latencies;
    std::vector<double> stores;
    std::vector<double> repeatShares;
    for (int i = 0; i < kRegistrations; ++i) {
      simdrone::RegistrationClientConfig config;
      config.node = kFirstDrone + static_cast<std::uint32_t>(i);
      auto client = simdrone::RegistrationClient::start(config).value();
      lumvane::RegistratorOptions options;
      options.offerTarget = lumvane::OfferTarget{"127.0.0.1", client->offerPort()};
      lumvane::Registrator registrator(
          [&station](lumvane::RegisteredDrone drone) { return station.store(std::move(drone)); },
          std::move(options));
      run(registrator.applyConfig(loopbackConfig(10)));
      run(registrator.start());
      // The answer counts once the first registration holds its JSON, which is the node
      // configuration.
      const bool answered = spinUntil(
          [&] { return !client->registrations().empty() && client->registrations()[0].json; }, 5s);
      run(registrator.dispose());
      // The order of the tests matters: without an answer the list may be empty, and element 0
      // must not be read.
      if (!answered || !client->registrations()[0].keyOrderOk) {
        failed = true;
        state.SkipWithError("a drone got no node configuration in its order");
        station.close();
        return;
      }
      const auto& registration = client->registrations()[0];
      const double latency = ms(*registration.answeredAt - *registration.firstRequestAt);
      latencies.push_back(latency);
      // Read within the same pass, since the next registration overwrites it.
      stores.push_back(station.lastStoreMs());
      // The latency as a fraction of the repeat interval: 50 ms against an interval of 500 ms
      // would give 0.1. A value of 1 or more means the drone had time to repeat its request before
      // the answer came.
      repeatShares.push_back(latency / ms(config.repeatInterval));
    }
    // Counted before the database is closed. Five registrations must leave one drone, which shows
    // that each store really cleared its predecessor.
    const std::size_t stored = station.stored();
    station.close();
    if (stored != 1) {
      failed = true;
      state.SkipWithError("the station did not keep exactly the last drone");
      return;
    }
    state.counters["p50_ms"] = bench::percentile(latencies, 0.5);
    state.counters["max_ms"] = *std::max_element(latencies.begin(), latencies.end());
    state.counters["store_p50_ms"] = bench::percentile(stores, 0.5);
    state.counters["max_repeat_share"] =
        *std::max_element(repeatShares.begin(), repeatShares.end());
  }
}

constexpr int kForgedNodes = 64;
constexpr double kForgedNodesGoalMiB = 16.0;

// One client plays all 64 drones, and the storage callback refuses each of them, so no database
// memory enters the figure.
void forgedNodes(benchmark::State& state) {
  for (auto _ : state) {
    simdrone::RegistrationClientConfig crowd;
    crowd.node = kFirstDrone;
    crowd.drones = kForgedNodes;
    auto drones = simdrone::RegistrationClient::start(crowd).value();
    lumvane::RegistratorOptions options;
    options.offerTarget = lumvane::OfferTarget{"127.0.0.1", drones->offerPort()};
    lumvane::Registrator registrator(notStored, std::move(options));
    run(registrator.applyConfig(loopbackConfig(10)));
    // Sampled after the client and the configuration are set up but before the registrator starts,
    // which keeps their memory out of the difference.
    const double before = bench::statusMiB("VmRSS");
    run(registrator.start());
    const bool linked = spinUntil(
        [&] { return registrator.nodeLinkCount() == static_cast<std::size_t>(kForgedNodes); }, 5s);
    // The nodes repeat their requests: every link has carried a few packets.
    spinUntil([] { return false; }, 1500ms);
    // Taken before dispose, while the links still exist. The figure covers the whole process, so
    // anything the client allocates meanwhile is included.
    const double after = bench::statusMiB("VmRSS");
    run(registrator.dispose());
    if (!linked) {
      failed = true;
      state.SkipWithError("not every node got a link");
      return;
    }
    state.counters["added_mib"] = after - before;
  }
}

void printRatios(const bench::RatioReporter& runs) {
  // Matches by prefix because the library appends settings such as the iteration count to the
  // registered name. A benchmark that was filtered out is simply not found.
  const auto find = [&runs](const std::string& name) {
    return std::find_if(runs.runs().begin(), runs.runs().end(),
                        [&name](const auto& entry) { return entry.first.starts_with(name); });
  };
  const auto offers = find("offer_interval");
  if (offers != runs.runs().end()) {
    // at() throws on a missing key, so these names must stay the same as the counters the
    // benchmarks set.
    const auto& c = offers->second.counters;
    std::printf(
        "\noffer interval: p50 %.1f ms (%.3fx the 1 s period, %.3fx a bare timer's), "
        "p99 %.1f ms (%.3fx the period, %.3fx a bare timer's)\n",
        c.at("p50_ms").value, c.at("p50_ms").value / 1000.0,
        c.at("p50_ms").value / c.at("bare_p50_ms").value, c.at("p99_ms").value,
        c.at("p99_ms").value / 1000.0, c.at("p99_ms").value / c.at("bare_p99_ms").value);
  }
  const auto registration = find("registration_latency");
  // Stays empty when the benchmark did not run, and the goal check is then handed no value instead
  // of a zero that would pass.
  std::optional<double> share;
  if (registration != runs.runs().end()) {
    const auto& c = registration->second.counters;
    share = c.at("max_repeat_share").value;
    std::printf(
        "first request to node configuration: p50 %.1f ms (%.3fx the two database writes' p50 "
        "%.1f ms), max %.1f ms\n",
        c.at("p50_ms").value, c.at("p50_ms").value / c.at("store_p50_ms").value,
        c.at("store_p50_ms").value, c.at("max_ms").value);
  }
  // Below 1: no node configuration waited for the drone to repeat its request.
  runs.goals().check("longest registration / the drone's repeat interval", share,
                     bench::Bound::below, 1.0, "x");
  const auto forged = find("forged_nodes");
  std::optional<double> added;
  if (forged != runs.runs().end()) {
    added = forged->second.counters.at("added_mib").value;
  }
  runs.goals().check(std::to_string(kForgedNodes) + " forged nodes' links, resident added", added,
                     bench::Bound::below, kForgedNodesGoalMiB, " MiB");
}

}  // namespace

int main(int argc, char** argv) {
  const QCoreApplication app(argc, argv);
  common::initLogger("");
  common::setLoggerLevel(common::LogLevel::severe);
  // One iteration each, as every body does its own repeating and waits for seconds; real time,
  // because most of that is spent blocked in the loop and CPU time would miss it.
  benchmark::RegisterBenchmark("offer_interval", offerInterval)->Iterations(1)->UseRealTime();
  benchmark::RegisterBenchmark("registration_latency", registrationLatency)
      ->Iterations(1)
      ->UseRealTime();
  benchmark::RegisterBenchmark("forged_nodes", forgedNodes)->Iterations(1)->UseRealTime();
  const int status = bench::runBenchmarks(argc, argv, printRatios);
  return failed ? 1 : status;
}
