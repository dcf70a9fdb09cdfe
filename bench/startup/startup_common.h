#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/support/ratio_reporter.h"
#include "system_tests/support/child.h"

namespace startup_bench {

// How long a program may take to draw its first frame, and the demo profile to be made.
constexpr int kStartLimitMs = 30000;

// Every folder a program uses inside `folder`, offscreen with the software renderer.
[[nodiscard]] QProcessEnvironment offscreenEnvironment(const QString& folder);

// Marks the run failed with `text`, kept for the reporter.
void fail(benchmark::State& state, std::string text);

// `run` done `iterations` times, each timed by the run itself, reported in `unit`.
void timedByRun(benchmark::internal::Benchmark* run, int iterations, benchmark::TimeUnit unit);

// The full name of the run whose name starts with `prefix` ("startup/fresh/iterations:5/...").
[[nodiscard]] std::string runNamed(const bench::RatioReporter& runs, const std::string& prefix);

// The lumvane executable on a demo profile of its own in `folder`, made with `profileArguments`
// added, linked to the simulated drone sending with `droneArguments`; started until its first
// frame.
class LinkedStation {
 public:
  LinkedStation(const QString& folder, const QProcessEnvironment& environment,
                const QStringList& profileArguments, const QStringList& droneArguments);
  LinkedStation(const LinkedStation&) = delete;
  LinkedStation& operator=(const LinkedStation&) = delete;

  // Empty once the station drew its first frame.
  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] station_testing::Child& station() { return *station_; }
  [[nodiscard]] station_testing::Child& drone() { return *drone_; }

 private:
  // The station ends before the drone.
  std::unique_ptr<station_testing::Child> drone_;
  std::unique_ptr<station_testing::Child> station_;
  std::string error_;
};

}  // namespace startup_bench
