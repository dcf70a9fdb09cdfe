/*
 * Holds what the start-up runs share: the base environment, error and timing setup, the lookup of
 * a run by prefix, and a station linked to its simulated drone. LinkedStation's constructor makes
 * the profile, starts the drone, then starts the station and waits for its first frame.
 */
#include "bench/startup/startup_common.h"

#include <utility>

#include "system_tests/support/demo_station.h"
#include "system_tests/support/environment.h"

namespace startup_bench {

using station_testing::Child;
using station_testing::kFirstFrameLine;
using station_testing::stationLog;

QProcessEnvironment offscreenEnvironment(const QString& folder) {
  QProcessEnvironment environment = station_testing::profileEnvironment(folder);
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("QT_QUICK_BACKEND", "software");
  return environment;
}

void fail(benchmark::State& state, std::string text) {
  // Static, so the pointer handed over stays valid after the return, until the next call replaces
  // the text.
  static std::string kept;
  kept = std::move(text);
  state.SkipWithError(kept.c_str());
}

void timedByRun(benchmark::internal::Benchmark* run, int iterations, benchmark::TimeUnit unit) {
  // With manual time, the benchmark's loop must call SetIterationTime() in each iteration.
  run->Iterations(iterations)->UseManualTime()->Unit(unit);
}

std::string runNamed(const bench::RatioReporter& runs, const std::string& prefix) {
  for (const auto& [name, run] : runs.runs()) {
    // The added slash keeps "startup/fresh" from matching "startup/fresh_other/...". Without a
    // match the prefix itself is returned, and looking it up then finds no figure.
    if (name.starts_with(prefix + "/")) {
      return name;
    }
  }
  return prefix;
}

LinkedStation::LinkedStation(const QString& folder, const QProcessEnvironment& environment,
                             const QStringList& profileArguments,
                             const QStringList& droneArguments) {
  const station_testing::DemoLink link =
      station_testing::demoLinkOnFreePorts(folder + "/drone.key");
  const QString made = station_testing::makeDemoProfile(
      QStringLiteral(DEMO_PROFILE_EXECUTABLE), environment, link, profileArguments, kStartLimitMs);
  // Neither child exists after this return, so check error() before calling station() or drone().
  if (!made.isEmpty()) {
    error_ = made.toStdString();
    return;
  }
  drone_ = std::make_unique<Child>(QStringLiteral(SIMDRONE_EXECUTABLE),
                                   station_testing::droneLinkArguments(link) + droneArguments,
                                   environment);
  station_ =
      std::make_unique<Child>(QStringLiteral(LUMVANE_EXECUTABLE), QStringList{}, environment);
  if (!station_->waitFor([&] { return stationLog(folder).contains(kFirstFrameLine); },
                         kStartLimitMs)) {
    error_ = "lumvane drew no frame: " + station_->output().toStdString();
  }
}

}  // namespace startup_bench
