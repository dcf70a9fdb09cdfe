// Idle memory: connected to the simulated drone (telemetry flowing, a 1 MiB flight-log buffer),
// resident memory sampled once a second after a warm-up; goals under 150 MB, and under 1 MB of
// growth after the warm-up. The warm-up lasts at least LUMVANE_BENCH_WARMUP_SECONDS (20) and until
// the station's replay memory of the link is full (see kReplayMemoryNonces);
// LUMVANE_BENCH_IDLE_SECONDS (40) sets the sampling, 600 gives the ten-minute run.

#include "bench/startup/idle_runs.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "bench/startup/startup_common.h"
#include "system_tests/support/child.h"
#include "system_tests/support/demo_station.h"
#include "system_tests/support/environment.h"
#include "system_tests/support/simulated_drone.h"

namespace startup_bench {

namespace {

using station_testing::Child;
using station_testing::heardFromStation;
using station_testing::pump;
using station_testing::secondsFromEnvironment;
using station_testing::sentToStation;

constexpr double kRssGoalMb = 150;
constexpr double kGrowthGoalMb = 1;
// The station remembers the nonce of every datagram of the link for ten minutes, up to this many
// (pylox::NonceFilter's default capacity), in storage that doubles as it fills, to 8 MiB. At this
// run's rate (some 1,500 datagrams a second) that takes about three minutes, so a warm-up of
// seconds would count the replay memory filling as growth.
constexpr long long kReplayMemoryNonces = 1LL << 18;
// Ten minutes: the replay memory is full by then whatever the rate.
constexpr int kReplayMemoryLimitMs = 600 * 1000;

// Samples the child's resident memory once a second for `seconds`: the first and the highest.
struct Residence {
  double firstMb = 0;
  double peakMb = 0;
};
Residence sample(Child& child, int seconds) {
  Residence residence;
  residence.firstMb = child.residentMb();
  residence.peakMb = residence.firstMb;
  for (int i = 0; i < seconds && child.running(); ++i) {
    pump(1000);
    residence.peakMb = std::max(residence.peakMb, child.residentMb());
  }
  return residence;
}

void idleConnected(benchmark::State& state) {
  const int warmup = secondsFromEnvironment("LUMVANE_BENCH_WARMUP_SECONDS", 20);
  const int seconds = secondsFromEnvironment("LUMVANE_BENCH_IDLE_SECONDS", 40);
  for (auto _ : state) {
    const QTemporaryDir profile;
    // Telemetry well above a real drone's, so that the 1 MiB buffer is full within the warm-up.
    LinkedStation linked(
        profile.path(), offscreenEnvironment(profile.path()), {"--log-buffer-mb", "1"},
        {"--mix", "1500", "--rate", "7=5", "--rate", "33=5", "--rate", "244=1", "--rate", "253=1"});
    if (!linked.error().empty()) {
      fail(state, linked.error());
      return;
    }
    Child& lumvane = linked.station();
    Child& drone = linked.drone();
    pump(warmup * 1000);
    for (int waited = 0; waited < kReplayMemoryLimitMs && lumvane.running() &&
                         sentToStation(drone.output()) < kReplayMemoryNonces;
         waited += 1000) {
      pump(1000);
    }
    const long long heardBefore = heardFromStation(drone.output());
    const Residence residence = sample(lumvane, seconds);
    const long long heardAfter = heardFromStation(drone.output());
    if (!lumvane.running() || heardAfter <= heardBefore) {
      fail(state, "the station was not connected to the simulated drone throughout: " +
                      drone.output().toStdString());
      return;
    }
    state.counters["rss_mb"] = residence.peakMb;
    state.counters["growth_mb"] = residence.peakMb - residence.firstMb;
    state.counters["station_datagrams"] = static_cast<double>(heardAfter - heardBefore);
    state.SetIterationTime(seconds);
  }
}

void idleBare(benchmark::State& state) {
  const int seconds = secondsFromEnvironment("LUMVANE_BENCH_IDLE_SECONDS", 40);
  for (auto _ : state) {
    const QTemporaryDir folder;
    Child bare(QStringLiteral(BARE_WINDOW_EXECUTABLE), {}, offscreenEnvironment(folder.path()));
    if (!bare.waitFor([&] { return bare.output().contains(station_testing::kFirstFrameLine); },
                      kStartLimitMs)) {
      fail(state, "the bare window drew no frame: " + bare.output().toStdString());
      return;
    }
    pump(2000);
    // A window with nothing to do settles at once; a few samples show its level.
    const int sampled = std::min(seconds, 5);
    const Residence residence = sample(bare, sampled);
    state.counters["rss_mb"] = residence.peakMb;
    state.counters["growth_mb"] = residence.peakMb - residence.firstMb;
    state.SetIterationTime(sampled);
  }
}

}  // namespace

void registerIdleRuns() {
  timedByRun(benchmark::RegisterBenchmark("idle/bare_window", idleBare), 1, benchmark::kSecond);
  timedByRun(benchmark::RegisterBenchmark("idle/connected", idleConnected), 1, benchmark::kSecond);
}

void printIdle(const bench::RatioReporter& runs) {
  const std::string connected = runNamed(runs, "idle/connected");
  const std::string bareIdle = runNamed(runs, "idle/bare_window");
  const auto rss = runs.counter(connected, "rss_mb");
  const auto growth = runs.counter(connected, "growth_mb");
  const auto bareRss = runs.counter(bareIdle, "rss_mb");
  if (rss && growth && bareRss && *bareRss > 0) {
    std::printf("idle, connected: %.1f MB resident, %.2fx the bare window's %.1f MB\n", *rss,
                *rss / *bareRss, *bareRss);
  }
  runs.goals().check("idle, connected: resident", rss, bench::Bound::below, kRssGoalMb, " MB");
  runs.goals().check("idle, connected: growth after the warm-up", growth, bench::Bound::below,
                     kGrowthGoalMb, " MB");
}

}  // namespace startup_bench
