// Start-up: from starting the process to its first frame (the line the host logs), on a fresh
// profile each time and on one that exists, against the bare window; goal under 1 s.

#include "bench/startup/first_frame_runs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <string>

#include "bench/startup/startup_common.h"
#include "system_tests/support/child.h"
#include "system_tests/support/demo_station.h"

namespace startup_bench {

namespace {

using station_testing::Child;
using station_testing::kFirstFrameLine;
using station_testing::stationLog;

// Applied in printFirstFrame to the fresh and existing profiles; the bare window serves as the
// yardstick and has no goal of its own.
constexpr double kStartGoalMs = 1000;

// The milliseconds that the first-frame line in `text` reports, if it is there.
std::optional<double> reportedMs(const QString& text) {
  // kFirstFrameLine goes into the pattern unescaped, and the digits must follow it directly:
  // "First frame drawn 412 ms after start" gives 412.
  static const QRegularExpression line(kFirstFrameLine + QStringLiteral("(\\d+) ms"));
  const auto match = line.match(text);
  return match.hasMatch() ? std::optional(match.captured(1).toDouble()) : std::nullopt;
}

// One start of lumvane on the profile in `folder`: the time to its first frame, and whether it
// then closed with exit code 0 on SIGTERM.
void startLumvane(benchmark::State& state, const QString& folder, double& reportedTotal) {
  // Taken before the process starts: an existing profile's log can already hold first-frame lines,
  // and searching from this offset keeps an earlier start's line from ending the wait at once.
  const auto logged = stationLog(folder).size();
  QElapsedTimer clock;
  // Runs before the child is constructed, so launching the process counts towards the time.
  clock.start();
  Child lumvane(QStringLiteral(LUMVANE_EXECUTABLE), {}, offscreenEnvironment(folder));
  const bool drawn = lumvane.waitFor(
      [&] { return stationLog(folder).indexOf(kFirstFrameLine, logged) >= 0; }, kStartLimitMs);
  // Read before the log is parsed and the process closed, so neither is counted. SetIterationTime
  // takes seconds: 850,000,000 ns becomes 0.85.
  const double elapsed = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  if (!drawn) {
    fail(state, "lumvane drew no frame: " + lumvane.output().toStdString());
    return;
  }
  state.SetIterationTime(elapsed);
  // A line without a readable number adds 0 to the sum, which lowers the mean the callers compute.
  reportedTotal += reportedMs(stationLog(folder).mid(logged)).value_or(0);
  if (lumvane.terminate() != 0) {
    fail(state, "lumvane did not close with exit code 0: " + lumvane.output().toStdString());
  }
}

void startupFresh(benchmark::State& state) {
  const QTemporaryDir profile;
  double reported = 0;
  for (auto _ : state) {
    // Empties the profile but keeps its path; startLumvane starts its clock later, so this
    // clean-up is not timed.
    QDir(profile.path()).removeRecursively();
    QDir().mkpath(profile.path());
    startLumvane(state, profile.path(), reported);
  }
  state.counters["host_reported_ms"] = reported / static_cast<double>(state.iterations());
}

void startupExisting(benchmark::State& state) {
  const QTemporaryDir profile;
  double reported = 0;
  // The profile's first start makes it.
  startLumvane(state, profile.path(), reported);
  // Drops the figure of the start that made the profile, leaving the loop's starts in the reported
  // mean.
  reported = 0;
  for (auto _ : state) {
    startLumvane(state, profile.path(), reported);
  }
  state.counters["host_reported_ms"] = reported / static_cast<double>(state.iterations());
}

void startupBare(benchmark::State& state) {
  const QTemporaryDir folder;
  double reported = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    Child bare(QStringLiteral(BARE_WINDOW_EXECUTABLE), {}, offscreenEnvironment(folder.path()));
    // The bare window prints its line to its own output, which begins empty with each new child,
    // so no offset is needed here.
    const bool drawn =
        bare.waitFor([&] { return bare.output().contains(kFirstFrameLine); }, kStartLimitMs);
    const double elapsed = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    if (!drawn) {
      fail(state, "the bare window drew no frame: " + bare.output().toStdString());
      return;
    }
    state.SetIterationTime(elapsed);
    reported += reportedMs(bare.output()).value_or(0);
  }
  state.counters["host_reported_ms"] = reported / static_cast<double>(state.iterations());
}

}  // namespace

// printFirstFrame looks the runs up by these names, so a rename has to be made in both places.
void registerFirstFrameRuns() {
  timedByRun(benchmark::RegisterBenchmark("startup/bare_window", startupBare), 5,
             benchmark::kMillisecond);
  timedByRun(benchmark::RegisterBenchmark("startup/fresh", startupFresh), 5,
             benchmark::kMillisecond);
  timedByRun(benchmark::RegisterBenchmark("startup/existing", startupExisting), 5,
             benchmark::kMillisecond);
}

void printFirstFrame(const bench::RatioReporter& runs) {
  const std::string bareStart = runNamed(runs, "startup/bare_window");
  const std::string fresh = runNamed(runs, "startup/fresh");
  const std::string existing = runNamed(runs, "startup/existing");
  std::printf("\nagainst the bare window:\n");
  runs.printRatio("start-up to first frame, fresh profile", fresh, bareStart);
  runs.printRatio("start-up to first frame, existing profile", existing, bareStart);
  for (const auto& name : {fresh, existing}) {
    const auto run = runs.runs().find(name);
    // Stays empty when the run has no result, and the goal check is then given no value rather
    // than a zero that would pass.
    std::optional<double> ms;
    if (run != runs.runs().end()) {
      // The adjusted time is in the run's own unit; dividing by the multiplier gives seconds, then
      // 1000 gives milliseconds. A run in milliseconds: 850 / 1000 * 1000 = 850; one in seconds:
      // 0.85 / 1 * 1000 = 850.
      ms = run->second.GetAdjustedRealTime() /
           benchmark::GetTimeUnitMultiplier(run->second.time_unit) * 1000;
    }
    runs.goals().check(name + ": to the first frame", ms, bench::Bound::below, kStartGoalMs, " ms");
  }
}

}  // namespace startup_bench
