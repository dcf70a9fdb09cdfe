// Flight bookkeeping and manual control against the simulated drone on loopback, in real time.
//
// armed_edge: from an armed status leaving the drone to the first VehicleManualControl the drone
// records. The actor's first send comes one send interval after its start, so the goal is one
// updater pass (delivery, the bookkeeping's read of the flight, the armed-edge handler) plus at
// most that interval: a p99 of at most 60 ms. The baseline is the send interval itself.
//
// disarmed_load/<Hz>: statuses without a flight at 10 and 50 Hz. Each handled status issues one
// UPDATE of the flights table; the updater drops statuses while one is being handled, so the
// UPDATEs per second stay at or below the status rate and the database worker never holds more
// than one bookkeeping statement.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/percentile.h"
#include "bench/support/ratio_reporter.h"
#include "common/async/scheduler.h"
#include "common/logger/logger.h"
#include "common/testing/spin.h"
#include "lumvane/manual_controls/manual_control_actor.h"
#include "lumvane/manual_controls/tests/manual_flight_station.h"

namespace {

using namespace std::chrono_literals;
using common::spinUntil;
using lumvane::ManualControlActor;

constexpr int kEdges = 60;
constexpr auto kLoadSpan = 3s;

double ms(common::Duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

common::Duration now() { return common::Scheduler::current().now(); }

void armedEdge(benchmark::State& state) {
  lumvane::testing_support::ManualFlightStation station;
  if (auto failure = station.start()) {
    state.SkipWithError(failure->c_str());
    return;
  }
  const auto flightId = station.createFlight();
  if (!flightId) {
    state.SkipWithError("no flight row");
    return;
  }
  auto& rig = station.rig();
  std::vector<double> latencies;
  std::vector<double> passes;
  std::vector<double> afterPass;
  for (auto _ : state) {
    for (int edge = 0; edge < kEdges; ++edge) {
      // The disarmed pass finishes first, so the armed status is not dropped.
      const std::int64_t passesBefore = station.passes();
      rig.sendStatus(0, false);
      if (!spinUntil([&] { return station.passes() > passesBefore && !station.actor().started(); },
                     2s)) {
        state.SkipWithError("disarmed status did not stop the actor");
        return;
      }
      const std::size_t sentBefore = rig.manualControlCount();
      const common::Duration left = now();
      rig.sendStatus(*flightId, true);
      if (!spinUntil([&] { return station.actor().started(); }, 2s)) {
        state.SkipWithError("armed status did not start the actor");
        return;
      }
      const common::Duration started = now();
      if (!spinUntil([&] { return rig.manualControlCount() > sentBefore; }, 2s)) {
        state.SkipWithError("no manual control after the armed edge");
        return;
      }
      const common::Duration arrived = rig.manualControlTimes()[sentBefore];
      latencies.push_back(ms(arrived - left));
      passes.push_back(ms(started - left));
      afterPass.push_back(ms(arrived - started));
    }
  }
  const double interval = ms(ManualControlActor::kSendInterval);
  state.counters["edges"] = static_cast<double>(latencies.size());
  state.counters["latency_p50_ms"] = bench::percentile(latencies, 0.5);
  state.counters["latency_p99_ms"] = bench::percentile(latencies, 0.99);
  state.counters["pass_p99_ms"] = bench::percentile(passes, 0.99);
  state.counters["after_pass_p99_ms"] = bench::percentile(afterPass, 0.99);
  state.counters["interval_ms"] = interval;
}

void disarmedLoad(benchmark::State& state) {
  const auto hertz = state.range(0);
  lumvane::testing_support::ManualFlightStation station;
  if (auto failure = station.start()) {
    state.SkipWithError(failure->c_str());
    return;
  }
  auto& rig = station.rig();
  const lumvane::DbWorker& worker = station.database().worker();
  double updatesPerSecond = 0;
  std::int64_t handled = 0;
  std::size_t peak = 0;
  for (auto _ : state) {
    worker.resetPeakQueuedJobs();
    const std::uint64_t jobsBefore = worker.postedJobs();
    const std::int64_t passesBefore = station.passes();
    QElapsedTimer clock;
    clock.start();
    rig.reportStatusEvery(std::chrono::microseconds(1000000 / hertz));
    spinUntil([] { return false; }, kLoadSpan);
    rig.reportStatusEvery(std::nullopt);
    spinUntil([&] { return !station.flight().updater().isUpdating(); }, 2s);
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    updatesPerSecond = static_cast<double>(worker.postedJobs() - jobsBefore) / seconds;
    handled = station.passes() - passesBefore;
    peak = worker.peakQueuedJobs();
  }
  if (handled < 2 * hertz) {
    state.SkipWithError("too few statuses handled");
    return;
  }
  state.counters["status_hz"] = static_cast<double>(hertz);
  state.counters["handled"] = static_cast<double>(handled);
  state.counters["updates_per_s"] = updatesPerSecond;
  state.counters["peak_queue"] = static_cast<double>(peak);
}

double counter(const benchmark::BenchmarkReporter::Run& run, const char* name) {
  const auto found = run.counters.find(name);
  return found == run.counters.end() ? 0.0 : found->second.value;
}

void printRatios(const bench::RatioReporter& runs) {
  bench::Goals& goals = runs.goals();
  for (const auto& [name, run] : runs.runs()) {
    if (name.starts_with("armed_edge")) {
      const double interval = counter(run, "interval_ms");
      const double p99 = counter(run, "latency_p99_ms");
      std::printf(
          "\narmed edge to first manual control: p50 %.2fx, p99 %.2fx the %.0f ms send interval "
          "(updater pass p99 %.1f ms, then to the drone p99 %.1f ms)\n",
          counter(run, "latency_p50_ms") / interval, p99 / interval, interval,
          counter(run, "pass_p99_ms"), counter(run, "after_pass_p99_ms"));
      goals.check("armed edge to first manual control, p99", p99, bench::Bound::atMost, 60.0,
                  " ms");
    } else if (name.starts_with("disarmed_load")) {
      goals.check(name + ": UPDATEs per second / status rate",
                  counter(run, "updates_per_s") / counter(run, "status_hz"), bench::Bound::atMost,
                  1.0, "x");
      goals.check(name + ": worker peak queue", counter(run, "peak_queue"), bench::Bound::atMost,
                  1.0);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const QCoreApplication app(argc, argv);
  common::initLogger("");
  common::setLoggerLevel(common::LogLevel::severe);
  benchmark::RegisterBenchmark("armed_edge", armedEdge)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("disarmed_load", disarmedLoad)
      ->Arg(10)
      ->Arg(50)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  return bench::runBenchmarks(argc, argv, printRatios);
}
