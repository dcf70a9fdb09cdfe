// The service manager against the simulated drone over loopback, in real time, with the stored
// drone connected and armed.
//
// streams/<telemetry per second>: the intervals at the drone of the three 50 ms streams (manual
// control, camera manual control, ground target) and of the 1 s heartbeat, without extra telemetry
// and under 2,000 position messages per second. Jitter is |interval - period|; goal: p99 under
// 2 ms. Baselines on the same loop in the same window: bare 50 ms QTimers of the precise type (the
// scheduler's) and of the default type.
//
// link_limits: commands the drone never answers. Goal: copies 500 to 600 ms apart as the drone
// receives them (the 100 ms tick's bound, plus the timer's lateness within the jitter goal and
// 0.1 ms either way for the trips over loopback), failure after at least 3.0 s, none reaching the
// outer 6 s limit. Baseline: the nominal resend interval.
//
// apply_config: a saved configuration change until the services run with it, under 2,000 position
// messages per second, and the telemetry lost meanwhile. Baseline: a bare save of the same row
// plus a bare stop and start of a router.
//
// shutdown: dispose with the drone connected and armed; nothing reaches the drone after it.
// Baseline: init of the same station.
//
// idle_cpu: the station connected to the simulated drone program at the demo's telemetry rates
// (the drone in a process of its own), not armed, nothing else to do: the CPU time of this
// process, every thread of the station, over 20 s of wall time, as a share of one core; goal at
// most 0.95 %. Baseline in the same process before the station starts: the loop with bare QTimers
// of the station's periods (three 50 ms streams, the 100 ms tick, the 1 s heartbeat).
//
// memory: the resident set under 2,000 messages per second, sampled every second; goal: the
// second half grows by at most 1 MiB besides the link's replay filter. The goal is about memory
// that keeps growing; the filter grows by design with the nonces it holds, up to its capacity
// (262,144 nonces, 8 MiB, reached after about 130 s at this load), so a run shorter than that
// would measure the filter filling up rather than the station. Its storage is resident as it is
// touched and is counted out of each sample; the raw growth is printed beside it.
// --soak-seconds=N sets the run (default 20; 600 for the ten-minute soak).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/bare_timers.h"
#include "bench/support/percentile.h"
#include "bench/support/ratio_reporter.h"
#include "common/async/scheduler.h"
#include "lumvane/app/tests/scenario_station.h"
#include "lumvane/storage/stores/app_config_db_service.h"
#include "lumvane/storage/stores/app_config_notifier.h"
#include "pylox_transport/src/udp/udp_router.h"

namespace {

using namespace std::chrono_literals;
using common::spinUntil;
using lumvane::scenarios::Failure;
using lumvane::scenarios::finish;
using lumvane::scenarios::runFor;
using lumvane::scenarios::ScenarioStation;
namespace scenarios = lumvane::scenarios;

constexpr auto kStreamWindow = 10s;
constexpr double kLoadPerSecond = 2000;
constexpr double kJitterGoalMs = 2.0;
// How much two datagrams' trips over loopback may differ, for intervals stamped at the receiver.
constexpr double kLoopbackDeliveryMs = 0.1;
constexpr int kSilentCommands = 5;
constexpr int kApplies = 5;
constexpr auto kIdleWindow = 20s;
constexpr double kIdleGoalPercent = 0.95;

int soakSeconds = 20;

double ms(common::Duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

common::Duration now() { return common::Scheduler::current().now(); }

// |interval - period| in milliseconds between consecutive stamps.
std::vector<double> jitter(const std::vector<common::Duration>& stamps, common::Duration period) {
  std::vector<double> samples;
  for (std::size_t i = 1; i < stamps.size(); ++i) {
    samples.push_back(std::abs(ms(stamps[i] - stamps[i - 1]) - ms(period)));
  }
  return samples;
}

std::vector<common::Duration> stampsOf(const std::vector<simdrone::RecordedFrame>& frames,
                                       common::Duration from) {
  std::vector<common::Duration> stamps;
  for (const simdrone::RecordedFrame& frame : frames) {
    if (frame.at >= from) {
      stamps.push_back(frame.at);
    }
  }
  return stamps;
}

// A bare 50 ms QTimer of one type, stamped on the scheduler's clock.
class BaselineTimer {
 public:
  explicit BaselineTimer(Qt::TimerType type) {
    timer_.setTimerType(type);
    timer_.setInterval(50);
    QObject::connect(&timer_, &QTimer::timeout, [this] { stamps_.push_back(now()); });
    timer_.start();
  }
  [[nodiscard]] const std::vector<common::Duration>& stamps() const { return stamps_; }

 private:
  QTimer timer_;
  std::vector<common::Duration> stamps_;
};

// The station with drone A stored, connected and armed, under manual control.
class ArmedStation {
 public:
  Failure start() {
    if (!station_.valid()) {
      return "no folder or ports";
    }
    if (auto failure = station_.seed({scenarios::droneA()})) {
      return failure;
    }
    QElapsedTimer clock;
    clock.start();
    if (auto failure = station_.start()) {
      return failure;
    }
    initMs_ = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    drone_ = station_.makeDrone(scenarios::kDroneA, scenarios::kKeyA);
    if (!drone_ || !station_.waitForEndpoint()) {
      return "the drone did not connect";
    }
    const auto armed = finish(station_.activeDrone()->flightController().startFlight());
    if (!armed || *armed) {
      return "the drone did not arm";
    }
    if (!spinUntil([&] { return station_.manager().manualControlActor->started(); }, 3s)) {
      return "manual control did not start";
    }
    return std::nullopt;
  }

  ScenarioStation& station() { return station_; }
  simdrone::SimVehicle& drone() { return *drone_; }
  [[nodiscard]] double initMs() const { return initMs_; }

 private:
  ScenarioStation station_;
  std::unique_ptr<simdrone::SimVehicle> drone_;
  double initMs_ = 0;
};

void setCounters(benchmark::State& state, const std::string& prefix,
                 const std::vector<double>& samples) {
  state.counters[prefix + "_n"] = static_cast<double>(samples.size());
  state.counters[prefix + "_p50_ms"] = bench::percentile(samples, 0.5);
  state.counters[prefix + "_p99_ms"] = bench::percentile(samples, 0.99);
  state.counters[prefix + "_max_ms"] =
      samples.empty() ? 0.0 : *std::max_element(samples.begin(), samples.end());
}

void streams(benchmark::State& state) {
  const auto load = static_cast<double>(state.range(0));
  ArmedStation armed;
  if (auto failure = armed.start()) {
    state.SkipWithError(failure->c_str());
    return;
  }
  simdrone::SimVehicle& drone = armed.drone();
  if (load > 0) {
    drone.setTelemetryRate(scenarios::kPositionId, load);
  }
  const std::int64_t receivedBefore =
      armed.station().activeDrone()->controller().peerStats().dataReceived;
  const std::int64_t sentBefore = drone.telemetrySent();
  for (auto _ : state) {
    runFor(1s);
    const common::Duration from = now();
    const BaselineTimer precise(Qt::PreciseTimer);
    const BaselineTimer coarse(Qt::CoarseTimer);
    runFor(std::chrono::duration_cast<std::chrono::milliseconds>(kStreamWindow));
    const std::map<std::string, std::uint8_t> periodic{
        {"manual", scenarios::kManualControlId},
        {"camera", scenarios::kCameraManualControlId},
        {"target", scenarios::kSetTargetLlaId}};
    const double expected = ms(kStreamWindow) / 50.0;
    for (const auto& [name, id] : periodic) {
      const auto samples = jitter(stampsOf(drone.received(id), from), 50ms);
      if (static_cast<double>(samples.size()) < 0.8 * expected) {
        state.SkipWithError(("too few " + name + " messages at the drone").c_str());
        return;
      }
      setCounters(state, name, samples);
    }
    const auto heartbeats = jitter(stampsOf(drone.received(scenarios::kHeartbeatId), from), 1s);
    if (heartbeats.size() < 5) {
      state.SkipWithError("too few heartbeats at the drone");
      return;
    }
    setCounters(state, "heartbeat", heartbeats);
    setCounters(state, "precise", jitter(precise.stamps(), 50ms));
    setCounters(state, "coarse", jitter(coarse.stamps(), 50ms));
  }
  const auto received =
      armed.station().activeDrone()->controller().peerStats().dataReceived - receivedBefore;
  const auto sent = drone.telemetrySent() - sentBefore;
  if (static_cast<double>(received) < 0.95 * static_cast<double>(sent)) {
    state.SkipWithError("the station fell behind the telemetry");
    return;
  }
  state.counters["telemetry_received"] = static_cast<double>(received);
}

void linkLimits(benchmark::State& state) {
  ArmedStation armed;
  if (auto failure = armed.start()) {
    state.SkipWithError(failure->c_str());
    return;
  }
  simdrone::SimVehicle& drone = armed.drone();
  simdrone::RequestPolicy silent;
  silent.reply = simdrone::RequestPolicy::Reply::never;
  drone.setPolicy(scenarios::kSystemCommandId, silent);
  lumvane::DroneController& controller = armed.station().activeDrone()->controller();
  std::vector<double> gaps;
  std::vector<double> failures;
  int outerLimit = 0;
  for (auto _ : state) {
    const std::size_t copiesBefore = drone.requestCopies(scenarios::kSystemCommandId).size();
    const common::Duration sentAt = now();
    std::vector<common::Task<common::QxErrorPtr>> commands;
    std::vector<std::optional<common::Duration>> endedAt(kSilentCommands);
    for (int i = 0; i < kSilentCommands; ++i) {
      commands.push_back(controller.takePhoto());
    }
    spinUntil(
        [&] {
          for (std::size_t i = 0; i < commands.size(); ++i) {
            if (!endedAt[i] && commands[i].done()) {
              endedAt[i] = now();
            }
          }
          return std::all_of(endedAt.begin(), endedAt.end(), [](auto& at) { return at; });
        },
        8s);
    std::map<std::uint32_t, std::vector<common::Duration>> copies;
    const auto& all = drone.requestCopies(scenarios::kSystemCommandId);
    for (std::size_t i = copiesBefore; i < all.size(); ++i) {
      copies[all[i].seq].push_back(all[i].at);
    }
    if (copies.size() != kSilentCommands) {
      state.SkipWithError("the drone did not see every command");
      return;
    }
    for (const auto& [seq, stamps] : copies) {
      for (std::size_t i = 1; i < stamps.size(); ++i) {
        gaps.push_back(ms(stamps[i] - stamps[i - 1]));
      }
    }
    for (std::size_t i = 0; i < commands.size(); ++i) {
      if (!endedAt[i]) {
        state.SkipWithError("a command never ended");
        return;
      }
      const common::QxErrorPtr error = commands[i].takeResult();
      if (!error) {
        state.SkipWithError("an unanswered command succeeded");
        return;
      }
      if (error->format().find("Unexpected Timeout") != std::string::npos) {
        ++outerLimit;
      }
      failures.push_back(ms(*endedAt[i] - sentAt));
    }
  }
  if (gaps.size() < kSilentCommands * 5U) {
    state.SkipWithError("too few resends");
    return;
  }
  state.counters["gap_min_ms"] = *std::min_element(gaps.begin(), gaps.end());
  state.counters["gap_max_ms"] = *std::max_element(gaps.begin(), gaps.end());
  state.counters["failure_min_ms"] = *std::min_element(failures.begin(), failures.end());
  state.counters["failure_max_ms"] = *std::max_element(failures.begin(), failures.end());
  state.counters["outer_limit"] = outerLimit;
}

// Until the log shows that an apply ran to its end.
bool waitForApply(ScenarioStation& station) {
  std::string log;
  return spinUntil(
      [&] {
        log += station.newLog();
        return log.find("All services started with new config.") != std::string::npos;
      },
      5s);
}

void applyConfig(benchmark::State& state) {
  ArmedStation armed;
  if (auto failure = armed.start()) {
    state.SkipWithError(failure->c_str());
    return;
  }
  ScenarioStation& station = armed.station();
  armed.drone().setTelemetryRate(scenarios::kPositionId, kLoadPerSecond);
  runFor(1s);
  auto& notifier = station.container().notifier(lumvane::appConfigNotifierProvider);
  lumvane::AppConfigDbService bareStore(station.manager().appDatabase->database());
  std::vector<double> applies;
  std::vector<double> bare;
  std::vector<double> lost;
  for (auto _ : state) {
    for (int i = 0; i < kApplies; ++i) {
      static_cast<void>(station.newLog());
      const lumvane::AppConfig next =
          station.manager().config.copyWith({.logBufferSizeMb = 1 + (i % 2)});
      const auto stats = station.activeDrone()->controller().peerStats();
      QElapsedTimer clock;
      clock.start();
      auto saved = notifier.updateConfig(next);
      if (!waitForApply(station) || !finish(saved)) {
        state.SkipWithError("the change was not applied");
        return;
      }
      applies.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
      runFor(300ms);
      const auto after = station.activeDrone()->controller().peerStats();
      if (after.dataReceived <= stats.dataReceived) {
        state.SkipWithError("no telemetry after the restart");
        return;
      }
      lost.push_back(static_cast<double>(after.dataLost - stats.dataLost));

      pylox::UDPRouter router;
      clock.restart();
      const auto bareSave = finish(bareStore.saveConfig(next));
      const auto first = finish(router.start({"127.0.0.1", 0}));
      router.stop();
      const auto second = finish(router.start({"127.0.0.1", 0}));
      bare.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
      router.dispose();
      if (!bareSave || *bareSave || !first || *first || !second || *second) {
        state.SkipWithError("the baseline failed");
        return;
      }
    }
  }
  state.counters["apply_p50_ms"] = bench::percentile(applies, 0.5);
  state.counters["apply_max_ms"] = *std::max_element(applies.begin(), applies.end());
  state.counters["bare_p50_ms"] = bench::percentile(bare, 0.5);
  state.counters["lost_p50"] = bench::percentile(lost, 0.5);
  state.counters["lost_max"] = *std::max_element(lost.begin(), lost.end());
}

void shutdown(benchmark::State& state) {
  std::vector<double> stops;
  std::vector<double> inits;
  for (auto _ : state) {
    ArmedStation armed;
    if (auto failure = armed.start()) {
      state.SkipWithError(failure->c_str());
      return;
    }
    QElapsedTimer clock;
    clock.start();
    if (auto failure = armed.station().stop()) {
      state.SkipWithError(failure->c_str());
      return;
    }
    stops.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    inits.push_back(armed.initMs());
    const auto heard = armed.drone().drone().counters().datagramsReceived;
    runFor(1200ms);
    if (armed.drone().drone().counters().datagramsReceived != heard) {
      state.SkipWithError("the drone heard the station after dispose");
      return;
    }
  }
  state.counters["dispose_ms"] = bench::percentile(stops, 0.5);
  state.counters["init_ms"] = bench::percentile(inits, 0.5);
}

// The CPU time of every thread of this process so far.
double processCpuSeconds() {
  timespec time{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// The share of one core this process used while its loop ran, blocked between events, for
// `window`.
double cpuPercentOver(std::chrono::milliseconds window) {
  const double before = processCpuSeconds();
  QElapsedTimer clock;
  clock.start();
  QEventLoop loop;
  QTimer::singleShot(window, &loop, &QEventLoop::quit);
  loop.exec();
  return (processCpuSeconds() - before) * 1e5 / static_cast<double>(clock.elapsed());
}

void idleCpu(benchmark::State& state) {
  double baseline = 0;
  {
    const auto timers = bench::startBareTimers();
    baseline = cpuPercentOver(kIdleWindow);
  }
  ScenarioStation station;
  if (!station.valid()) {
    state.SkipWithError("no folder or ports");
    return;
  }
  if (auto failure = station.seed({scenarios::droneA()})) {
    state.SkipWithError(failure->c_str());
    return;
  }
  if (auto failure = station.start()) {
    state.SkipWithError(failure->c_str());
    return;
  }
  const QString keyPath = QString::fromStdString(station.folder()) + "/drone.key";
  QFile key(keyPath);
  if (!key.open(QIODevice::WriteOnly) || key.write(scenarios::kKeyA) < 0) {
    state.SkipWithError("the drone's key file was not written");
    return;
  }
  key.close();
  QProcess drone;
  drone.setProcessChannelMode(QProcess::MergedChannels);
  drone.start(
      QStringLiteral(SIMDRONE_EXECUTABLE),
      {"--node",     "a000002", "--station-node", "11000022",
       "--key-file", keyPath,   "--station-port", QString::number(station.ports().telemetry),
       "--rate",     "2=10",    "--rate",         "5=10",
       "--rate",     "7=1",     "--rate",         "10=10",
       "--rate",     "244=1",   "--rate",         "252=1",
       "--rate",     "253=1"});
  if (!drone.waitForStarted() || !station.waitForEndpoint(5s)) {
    state.SkipWithError("the drone did not connect");
    return;
  }
  // Past the connection's own start-up work.
  runFor(3s);
  double stationPercent = 0;
  std::int64_t received = 0;
  for (auto _ : state) {
    const std::int64_t before = station.activeDrone()->controller().peerStats().dataReceived;
    stationPercent = cpuPercentOver(kIdleWindow);
    received = station.activeDrone()->controller().peerStats().dataReceived - before;
  }
  drone.kill();
  drone.waitForFinished();
  // The demo's rates add up to 34 messages a second.
  const double expected = 34.0 * std::chrono::duration<double>(kIdleWindow).count();
  if (static_cast<double>(received) < 0.9 * expected) {
    state.SkipWithError("too little telemetry for the run");
    return;
  }
  if (auto failure = station.stop()) {
    state.SkipWithError(failure->c_str());
    return;
  }
  state.counters["station_pct"] = stationPercent;
  state.counters["baseline_pct"] = baseline;
  state.counters["telemetry_received"] = static_cast<double>(received);
}

double residentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
         (1024.0 * 1024.0);
}

void memory(benchmark::State& state) {
  ArmedStation armed;
  if (auto failure = armed.start()) {
    state.SkipWithError(failure->c_str());
    return;
  }
  armed.drone().setTelemetryRate(scenarios::kPositionId, kLoadPerSecond);
  std::vector<double> samples;
  // Each sample less the replay filter's storage at the same moment.
  std::vector<double> besidesFilter;
  for (auto _ : state) {
    for (int second = 0; second < soakSeconds; ++second) {
      runFor(1s);
      samples.push_back(residentMiB());
      const auto filterBytes = static_cast<double>(
          armed.station().activeDrone()->controller().transport().nonceFilter().storageBytes());
      besidesFilter.push_back(samples.back() - filterBytes / (1024.0 * 1024.0));
    }
  }
  const auto received = armed.station().activeDrone()->controller().peerStats().dataReceived;
  if (samples.size() < 4 || static_cast<double>(received) < 0.9 * kLoadPerSecond * soakSeconds) {
    state.SkipWithError("too little telemetry for the run");
    return;
  }
  const std::size_t half = samples.size() / 2;
  const auto lateGrowth = [half](const std::vector<double>& series) {
    return *std::max_element(series.begin() + static_cast<long>(half), series.end()) - series[half];
  };
  state.counters["rss_start_mib"] = samples.front();
  state.counters["rss_half_mib"] = samples[half];
  state.counters["rss_end_mib"] = samples.back();
  state.counters["filter_half_mib"] = samples[half] - besidesFilter[half];
  state.counters["filter_end_mib"] = samples.back() - besidesFilter.back();
  state.counters["growth_late_mib"] = lateGrowth(samples);
  state.counters["growth_late_besides_filter_mib"] = lateGrowth(besidesFilter);
  state.counters["seconds"] = static_cast<double>(samples.size());
}

double counter(const benchmark::BenchmarkReporter::Run& run, const std::string& name) {
  const auto found = run.counters.find(name);
  return found == run.counters.end() ? 0.0 : found->second.value;
}

void printRatios(const bench::RatioReporter& runs) {
  bench::Goals& goals = runs.goals();
  using bench::Bound;
  for (const auto& [name, run] : runs.runs()) {
    if (name.starts_with("streams")) {
      const double precise = std::max(counter(run, "precise_p99_ms"), 0.001);
      std::printf("\n%s: jitter p99, and against a bare precise 50 ms timer (p99 %.3f ms)\n",
                  name.c_str(), precise);
      for (const std::string stream : {"manual", "camera", "target", "heartbeat"}) {
        const double p99 = counter(run, stream + "_p99_ms");
        std::printf("  %-9s p50 %.3f ms, p99 %.3f ms (%.2fx), max %.3f ms over %.0f\n",
                    stream.c_str(), counter(run, stream + "_p50_ms"), p99, p99 / precise,
                    counter(run, stream + "_max_ms"), counter(run, stream + "_n"));
        goals.check(name + ": " + stream + " jitter p99", p99, Bound::below, kJitterGoalMs, " ms");
      }
      std::printf("  default timer type p99 %.3f ms (%.2fx the precise type)\n",
                  counter(run, "coarse_p99_ms"), counter(run, "coarse_p99_ms") / precise);
    } else if (name.starts_with("link_limits")) {
      const double gapMin = counter(run, "gap_min_ms");
      const double gapMax = counter(run, "gap_max_ms");
      std::printf("\nresends %.1f to %.1f ms apart (%.2fx to %.2fx the 500 ms interval)\n", gapMin,
                  gapMax, gapMin / 500.0, gapMax / 500.0);
      // The 100 ms tick allows 600 ms; the timer's own lateness is granted the jitter goal. The
      // gaps are stamped where the drone receives the copies, so either end may also be off by
      // how long a datagram takes over loopback, which varies by microseconds.
      goals.check("shortest gap between resends", gapMin, Bound::atLeast,
                  500.0 - kLoopbackDeliveryMs, " ms");
      goals.check("longest gap between resends", gapMax, Bound::atMost, 600.0 + kJitterGoalMs,
                  " ms");
      const double failMin = counter(run, "failure_min_ms");
      std::printf("failure after %.0f to %.0f ms (%.2fx the 3 s floor), %.0f at the 6 s limit\n",
                  failMin, counter(run, "failure_max_ms"), failMin / 3000.0,
                  counter(run, "outer_limit"));
      goals.check("earliest failure", failMin, Bound::atLeast, 3000.0, " ms");
      goals.check("latest failure", counter(run, "failure_max_ms"), Bound::below, 6000.0, " ms");
      goals.check("commands reaching the outer limit", counter(run, "outer_limit"), Bound::atMost,
                  0);
    } else if (name.starts_with("apply_config")) {
      const double bare = std::max(counter(run, "bare_p50_ms"), 0.001);
      std::printf(
          "\nconfiguration applied in p50 %.1f ms, max %.1f ms (%.2fx a bare save and router "
          "restart, %.2f ms); telemetry lost per apply p50 %.0f, max %.0f of %.0f per second\n",
          counter(run, "apply_p50_ms"), counter(run, "apply_max_ms"),
          counter(run, "apply_p50_ms") / bare, bare, counter(run, "lost_p50"),
          counter(run, "lost_max"), kLoadPerSecond);
    } else if (name.starts_with("shutdown")) {
      const double init = std::max(counter(run, "init_ms"), 0.001);
      std::printf("\nshutdown with an armed drone %.1f ms (%.2fx the init of %.1f ms)\n",
                  counter(run, "dispose_ms"), counter(run, "dispose_ms") / init, init);
    } else if (name.starts_with("idle_cpu")) {
      const double baseline = std::max(counter(run, "baseline_pct"), 0.001);
      std::printf(
          "\nidle and connected, %.0f messages received: %.2f %% of a core (%.2fx the bare "
          "timers' %.3f %%)\n",
          counter(run, "telemetry_received"), counter(run, "station_pct"),
          counter(run, "station_pct") / baseline, baseline);
      goals.check("idle and connected, share of a core", counter(run, "station_pct"), Bound::atMost,
                  kIdleGoalPercent, " %");
    } else if (name.starts_with("memory")) {
      const double half = counter(run, "rss_half_mib");
      std::printf(
          "\nresident set over %.0f s: %.1f MiB at start, %.1f at half time, %.1f at the end "
          "(%.3fx half time)\n",
          counter(run, "seconds"), counter(run, "rss_start_mib"), half, counter(run, "rss_end_mib"),
          counter(run, "rss_end_mib") / half);
      std::printf(
          "the link's replay filter %.2f MiB at half time, %.2f at the end; the resident set grew "
          "%.2f MiB over the second half with it\n",
          counter(run, "filter_half_mib"), counter(run, "filter_end_mib"),
          counter(run, "growth_late_mib"));
      goals.check("resident set besides the replay filter, growth over the second half",
                  counter(run, "growth_late_besides_filter_mib"), Bound::atMost, 1.0, " MiB");
    }
  }
}

// Takes --soak-seconds=N out of the arguments before the benchmark library reads them.
void takeSoakOption(int& argc, char** argv) {
  constexpr const char* kOption = "--soak-seconds=";
  int kept = 0;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], kOption, std::strlen(kOption)) == 0) {
      soakSeconds = std::max(4, std::atoi(argv[i] + std::strlen(kOption)));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
}

}  // namespace

int main(int argc, char** argv) {
  takeSoakOption(argc, argv);
  const QCoreApplication app(argc, argv);
  benchmark::RegisterBenchmark("streams", streams)
      ->Arg(0)
      ->Arg(static_cast<std::int64_t>(kLoadPerSecond))
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  for (const auto& [name, function] :
       {std::pair{"link_limits", &linkLimits}, std::pair{"apply_config", &applyConfig},
        std::pair{"shutdown", &shutdown}, std::pair{"idle_cpu", &idleCpu},
        std::pair{"memory", &memory}}) {
    benchmark::RegisterBenchmark(name, function)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return bench::runBenchmarks(argc, argv, printRatios);
}
