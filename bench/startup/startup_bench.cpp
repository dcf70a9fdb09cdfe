// Start-up and idle memory of the lumvane executable, offscreen, against a bare Qt Quick window
// started the same way in the same run.
//
// start-up: from starting the process to its first frame (the line the host logs), on a fresh
// profile each time and on one that exists; goal under 1 s.
// idle memory: connected to the simulated drone (telemetry flowing, a 1 MiB flight-log buffer),
// resident memory sampled once a second after a warm-up; goals under 150 MB, and under 1 MB of
// growth after the warm-up. LUMVANE_BENCH_WARMUP_SECONDS (20) and LUMVANE_BENCH_IDLE_SECONDS (40)
// set the run; 600 gives the ten-minute run.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "bench/support/ratio_reporter.h"

namespace {

constexpr int kStartLimitMs = 30000;
constexpr int kExitLimitMs = 15000;
constexpr double kStartGoalMs = 1000;
constexpr double kRssGoalMb = 150;
constexpr double kGrowthGoalMb = 1;
const QString kFirstFrame = QStringLiteral("First frame drawn ");

int secondsFromEnvironment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  const int value = text != nullptr ? std::atoi(text) : 0;
  return value > 0 ? value : fallback;
}

// Every folder a program uses inside `folder`, offscreen with the software renderer, and no
// keyring (link keys are protected with a key file in the folder).
QProcessEnvironment profileEnvironment(const QString& folder) {
  QDir(folder).mkpath("runtime");
  QFile::setPermissions(folder + "/runtime",
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("XDG_DATA_HOME", folder + "/data");
  environment.insert("XDG_CONFIG_HOME", folder + "/config");
  environment.insert("XDG_CACHE_HOME", folder + "/cache");
  environment.insert("XDG_RUNTIME_DIR", folder + "/runtime");
  environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder + "/no-bus");
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("QT_QUICK_BACKEND", "software");
  return environment;
}

QString logPath(const QString& folder) { return folder + "/data/korvesta/lumvane/logs/app.log"; }

QString readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Runs the event loop for `ms`, so every child's output is read as it comes.
void pump(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Marks the run failed with `text`, kept for the reporter.
void fail(benchmark::State& state, std::string text) {
  static std::string kept;
  kept = std::move(text);
  state.SkipWithError(kept.c_str());
}

// A program of this benchmark, ended when it goes out of scope.
class Child {
 public:
  Child(const QString& program, const QStringList& arguments,
        const QProcessEnvironment& environment) {
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(program, arguments);
    process_.waitForStarted();
  }
  ~Child() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  [[nodiscard]] bool running() const { return process_.state() == QProcess::Running; }

  // Everything it printed so far.
  const QString& output() {
    output_ += QString::fromUtf8(process_.readAll());
    return output_;
  }

  // Waits up to `limitMs` for `seen`, the event loop running meanwhile; false when the program
  // ended first.
  bool waitFor(const std::function<bool()>& seen, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!seen()) {
      if (!running() || clock.elapsed() > limitMs) {
        return false;
      }
      pump(2);
    }
    return true;
  }

  // SIGTERM, the close request; its exit code, none when it did not end in time or crashed.
  std::optional<int> terminate() {
    ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
    if (!process_.waitForFinished(kExitLimitMs) || process_.exitStatus() != QProcess::NormalExit) {
      return std::nullopt;
    }
    return process_.exitCode();
  }

  // Resident memory in MB (10^6 bytes), from the system's own account.
  [[nodiscard]] double residentMb() const {
    QFile status(QStringLiteral("/proc/%1/status").arg(process_.processId()));
    if (!status.open(QIODevice::ReadOnly)) {
      return 0;
    }
    static const QRegularExpression line(QStringLiteral("VmRSS:\\s+(\\d+) kB"));
    const auto match = line.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toDouble() * 1024 / 1e6 : 0;
  }

 private:
  QProcess process_;
  QString output_;
};

// The milliseconds the line after `marker` reports, if it is there.
std::optional<double> reportedMs(const QString& text) {
  static const QRegularExpression line(kFirstFrame + QStringLiteral("(\\d+) ms"));
  const auto match = line.match(text);
  return match.hasMatch() ? std::optional(match.captured(1).toDouble()) : std::nullopt;
}

// A UDP port free on this machine now, on every address (the video gate listens on all).
std::uint16_t freePort() {
  QUdpSocket socket;
  return socket.bind(QHostAddress::AnyIPv4, 0) ? socket.localPort() : 0;
}

// One start of lumvane on the profile in `folder`: the time to its first frame, and whether it
// then closed with exit code 0 on SIGTERM.
void startLumvane(benchmark::State& state, const QString& folder, double& reportedTotal) {
  const QString log = logPath(folder);
  const auto logged = readAll(log).size();
  QElapsedTimer clock;
  clock.start();
  Child lumvane(QStringLiteral(LUMVANE_EXECUTABLE), {}, profileEnvironment(folder));
  const bool drawn = lumvane.waitFor([&] { return readAll(log).indexOf(kFirstFrame, logged) >= 0; },
                                     kStartLimitMs);
  const double elapsed = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  if (!drawn) {
    fail(state, "lumvane drew no frame: " + lumvane.output().toStdString());
    return;
  }
  state.SetIterationTime(elapsed);
  reportedTotal += reportedMs(readAll(log).mid(logged)).value_or(0);
  if (lumvane.terminate() != 0) {
    fail(state, "lumvane did not close with exit code 0: " + lumvane.output().toStdString());
  }
}

void startupFresh(benchmark::State& state) {
  const QTemporaryDir profile;
  double reported = 0;
  for (auto _ : state) {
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
    Child bare(QStringLiteral(BARE_WINDOW_EXECUTABLE), {}, profileEnvironment(folder.path()));
    const bool drawn =
        bare.waitFor([&] { return bare.output().contains(kFirstFrame); }, kStartLimitMs);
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

// The simulated drone's count of datagrams received from the station, from its last report.
long long receivedFromStation(const QString& output) {
  static const QRegularExpression line(QStringLiteral("received (\\d+) "));
  auto matches = line.globalMatch(output);
  long long last = -1;
  while (matches.hasNext()) {
    last = matches.next().captured(1).toLongLong();
  }
  return last;
}

void idleConnected(benchmark::State& state) {
  const int warmup = secondsFromEnvironment("LUMVANE_BENCH_WARMUP_SECONDS", 20);
  const int seconds = secondsFromEnvironment("LUMVANE_BENCH_IDLE_SECONDS", 40);
  for (auto _ : state) {
    const QTemporaryDir profile;
    const QProcessEnvironment environment = profileEnvironment(profile.path());
    const QString key = profile.filePath("drone.key");
    const auto telemetry = freePort();
    const auto registration = freePort();
    const auto video = freePort();
    QProcess seed;
    seed.setProcessEnvironment(environment);
    seed.start(QStringLiteral(DEMO_PROFILE_EXECUTABLE),
               {"--station-node", "11000022", "--drone-node", "a000002", "--telemetry-port",
                QString::number(telemetry), "--registrator-port", QString::number(registration),
                "--video-port", QString::number(video), "--log-buffer-mb", "1", "--key-file", key});
    if (!seed.waitForFinished(kStartLimitMs) || seed.exitCode() != 0) {
      fail(state, "the demo profile was not made: " + seed.readAll().toStdString());
      return;
    }
    // Telemetry well above a real drone's, so that the 1 MiB buffer is full within the warm-up.
    Child drone(QStringLiteral(SIMDRONE_EXECUTABLE),
                {"--node", "a000002", "--station-node", "11000022", "--key-file", key,
                 "--station-port", QString::number(telemetry), "--mix", "1500", "--rate", "7=5",
                 "--rate", "33=5", "--rate", "244=1", "--rate", "253=1"},
                environment);
    Child lumvane(QStringLiteral(LUMVANE_EXECUTABLE), {}, environment);
    const QString log = logPath(profile.path());
    if (!lumvane.waitFor([&] { return readAll(log).contains(kFirstFrame); }, kStartLimitMs)) {
      fail(state, "lumvane drew no frame: " + lumvane.output().toStdString());
      return;
    }
    pump(warmup * 1000);
    const long long heardBefore = receivedFromStation(drone.output());
    const Residence residence = sample(lumvane, seconds);
    const long long heardAfter = receivedFromStation(drone.output());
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
    Child bare(QStringLiteral(BARE_WINDOW_EXECUTABLE), {}, profileEnvironment(folder.path()));
    if (!bare.waitFor([&] { return bare.output().contains(kFirstFrame); }, kStartLimitMs)) {
      fail(state, "the bare window drew no frame: " + bare.output().toStdString());
      return;
    }
    pump(2000);
    const Residence residence = sample(bare, std::min(seconds, 5));
    state.counters["rss_mb"] = residence.peakMb;
    state.counters["growth_mb"] = residence.peakMb - residence.firstMb;
    state.SetIterationTime(seconds);
  }
}

bool met = true;

// The full name of the run whose name starts with `prefix` ("startup/fresh/iterations:5/...").
std::string runNamed(const bench::RatioReporter& runs, const std::string& prefix) {
  for (const auto& [name, run] : runs.runs()) {
    if (name.starts_with(prefix + "/")) {
      return name;
    }
  }
  return prefix;
}

void printSummary(const bench::RatioReporter& runs) {
  const std::string bareStart = runNamed(runs, "startup/bare_window");
  const std::string fresh = runNamed(runs, "startup/fresh");
  const std::string existing = runNamed(runs, "startup/existing");
  const std::string connected = runNamed(runs, "idle/connected");
  const std::string bareIdle = runNamed(runs, "idle/bare_window");
  std::printf("\nagainst the bare window:\n");
  runs.printRatio("start-up to first frame, fresh profile", fresh, bareStart);
  runs.printRatio("start-up to first frame, existing profile", existing, bareStart);
  for (const auto& name : {fresh, existing}) {
    const auto run = runs.runs().find(name);
    if (run != runs.runs().end()) {
      const double ms = run->second.GetAdjustedRealTime() /
                        benchmark::GetTimeUnitMultiplier(run->second.time_unit) * 1000;
      const bool ok = ms < kStartGoalMs;
      met = met && ok;
      std::printf("%s: %.0f ms to the first frame (goal under %.0f ms): %s\n", name.c_str(), ms,
                  kStartGoalMs, ok ? "goal met" : "GOAL MISSED");
    }
  }
  const auto rss = runs.counter(connected, "rss_mb");
  const auto growth = runs.counter(connected, "growth_mb");
  const auto bareRss = runs.counter(bareIdle, "rss_mb");
  if (rss && growth && bareRss && *bareRss > 0) {
    const bool ok = *rss < kRssGoalMb && *growth < kGrowthGoalMb;
    met = met && ok;
    std::printf(
        "idle, connected: %.1f MB resident, %.2fx the bare window's %.1f MB; %.2f MB growth after "
        "the warm-up (goals under %.0f MB and %.0f MB): %s\n",
        *rss, *rss / *bareRss, *bareRss, *growth, kRssGoalMb, kGrowthGoalMb,
        ok ? "goal met" : "GOAL MISSED");
  }
  if (!met) {
    std::printf("\nFAILED: a goal was missed\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const QCoreApplication app(argc, argv);
  const auto add = [](const char* name, void (*run)(benchmark::State&), int iterations,
                      benchmark::TimeUnit unit) {
    benchmark::RegisterBenchmark(name, run)->Iterations(iterations)->UseManualTime()->Unit(unit);
  };
  add("startup/bare_window", startupBare, 5, benchmark::kMillisecond);
  add("startup/fresh", startupFresh, 5, benchmark::kMillisecond);
  add("startup/existing", startupExisting, 5, benchmark::kMillisecond);
  add("idle/bare_window", idleBare, 1, benchmark::kSecond);
  add("idle/connected", idleConnected, 1, benchmark::kSecond);
  const int status = bench::runBenchmarks(argc, argv, printSummary);
  return met ? status : 1;
}
