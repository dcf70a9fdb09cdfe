// Live video in the real station against its floor, in the same run: the lumvane executable on an
// X server of its own (Xvfb, 1920 x 1080) with its own choice of scene graph, connected to the
// simulated drone at the demo's telemetry rates, first without video, then with the drone's
// 640 x 360 and its 1280 x 720 test pattern (25 pictures a second) as the main view.
//
// station/<video>: after a warm-up, the CPU of every thread of the station over a window, its
// resident memory and its proportional share (PSS), the OpenGL rasteriser's threads and the GPU
// driver libraries in its memory map. With video it must have decoded the stream at its size
// (its log) and drawn it (the screen, grabbed at 25 pictures a second, changes on nearly every
// grab), and a twin of the station without video runs beside it on an X server of its own: what
// video adds to the memory is the median of the differences between the two sampled at the same
// moments, as other processes that share libraries with both move their PSS alike.
// floor/<video>: `ffmpeg -re` decoding the same stream and scaling it to the size the station
// draws it at, 1920 x 1080 BGRA, into nothing, over the same window; it must decode at 25
// pictures a second.
// Goals, for each test pattern: the station with video under 2x the floor's CPU, and no OpenGL
// rasteriser thread and no GPU driver in the station with the software scene graph. For the
// 640 x 360 pattern, whose figures the memory goal was set from: video adds under 40 MB of PSS to
// the station without it, libraries included. The 1280 x 720 pattern's is printed beside it: its
// decoded pictures and the gate's share grow with the picture.
//
// Idle, without video: the station's CPU against a baseline in this process in the same run, bare
// precise QTimers at the periods the station's own work runs at (three 50 ms streams, the 100 ms
// tick, the 1 s heartbeat) over the same window on the same cores; goal: at most 2x.
//
// LUMVANE_BENCH_WARMUP_SECONDS (10) and LUMVANE_BENCH_SECONDS (20) set the warm-up and the window;
// LUMVANE_BENCH_CPUS (a list such as 2,3 or 2-3) pins the station and the floor to those cores;
// LUMVANE_BENCH_STATION measures another build's lumvane executable.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/bare_timers.h"
#include "bench/support/ratio_reporter.h"
#include "system_tests/support/child.h"
#include "system_tests/support/demo_station.h"
#include "system_tests/support/environment.h"
#include "system_tests/support/simulated_drone.h"
#include "system_tests/support/tile_server.h"
#include "system_tests/support/x_server.h"

namespace {

using station_testing::Child;
using station_testing::profileEnvironment;
using station_testing::pump;
using station_testing::secondsFromEnvironment;
using station_testing::tileServerOrigin;
using station_testing::XServer;

constexpr int kStartLimitMs = 30000;
constexpr double kCpuGoal = 2.0;
// The idle station without video against bare timers of its periods.
constexpr double kIdleGoal = 2.0;
constexpr double kAddedPssGoalMb = 40;
constexpr int kPicturesPerSecond = 25;
// Grabs of the screen at the pictures' rate while the video plays, and how many of them must differ
// from the one before: grabs and pictures do not keep step, so a grab now and then falls twice on
// one picture.
constexpr int kGrabs = 100;
constexpr int kChangedGrabs = 75;

QString stationExecutable() {
  const QString other = qEnvironmentVariable("LUMVANE_BENCH_STATION");
  return other.isEmpty() ? QStringLiteral(LUMVANE_EXECUTABLE) : other;
}

// The cores LUMVANE_BENCH_CPUS names ("2,3", "2-3"); empty for no pinning.
std::vector<int> pinnedCores() {
  std::vector<int> cores;
  for (const QString& part :
       qEnvironmentVariable("LUMVANE_BENCH_CPUS").split(',', Qt::SkipEmptyParts)) {
    const QStringList range = part.split('-');
    const int first = range.front().toInt();
    const int last = range.back().toInt();
    for (int core = first; core <= last && core < CPU_SETSIZE; ++core) {
      cores.push_back(core);
    }
  }
  return cores;
}

// The process or thread `pid` (0: the calling thread) onto the pinned cores, if any.
void pin(qint64 pid) {
  const std::vector<int> cores = pinnedCores();
  if (cores.empty()) {
    return;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int core : cores) {
    CPU_SET(static_cast<std::size_t>(core), &set);
  }
  sched_setaffinity(static_cast<pid_t>(pid), sizeof set, &set);
}

// The share of one core this thread's loop takes over `seconds` with nothing but bare precise
// QTimers of the station's periods, on the pinned cores while it runs.
double bareTimersPercent(int seconds) {
  cpu_set_t before;
  CPU_ZERO(&before);
  const bool restore = sched_getaffinity(0, sizeof before, &before) == 0;
  pin(0);
  const auto timers = bench::startBareTimers();
  const auto threadSeconds = [] {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
  };
  const double start = threadSeconds();
  QElapsedTimer clock;
  clock.start();
  QEventLoop loop;
  QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
  loop.exec();
  const double percent = (threadSeconds() - start) * 1e5 / static_cast<double>(clock.elapsed());
  if (restore) {
    sched_setaffinity(0, sizeof before, &before);
  }
  return percent;
}

// Started for the first run that draws on it, ended as the program ends; the twin's for the
// station without video that runs beside one with video.
std::unique_ptr<XServer> heldXServer;
std::unique_ptr<XServer> heldTwinXServer;
const XServer& xServer() {
  if (!heldXServer) {
    heldXServer = std::make_unique<XServer>();
  }
  return *heldXServer;
}
const XServer& twinXServer() {
  if (!heldTwinXServer) {
    heldTwinXServer = std::make_unique<XServer>();
  }
  return *heldTwinXServer;
}

// What the system accounts to a process: CPU time per thread, memory, and what it maps.
class ProcessAccount {
 public:
  explicit ProcessAccount(qint64 pid) : pid_(pid) {}

  // User and system CPU seconds of each live thread, by thread id, with the thread's name.
  struct Thread {
    QString name;
    double seconds = 0;
  };
  [[nodiscard]] std::map<qint64, Thread> threads() const {
    std::map<qint64, Thread> threads;
    const QString folder = QStringLiteral("/proc/%1/task").arg(pid_);
    for (const QString& id : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      const QByteArray stat = readBytes(folder + "/" + id + "/stat");
      // The fields after the name, which may hold spaces, start with the state (field 3).
      const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
      constexpr int kUserTime = 14 - 3;
      constexpr int kSystemTime = 15 - 3;
      if (fields.size() <= kSystemTime) {
        continue;
      }
      const QString name =
          id.toLongLong() == pid_
              ? QStringLiteral("main thread")
              : QString::fromUtf8(readBytes(folder + "/" + id + "/comm")).trimmed();
      threads[id.toLongLong()] =
          Thread{name, (fields[kUserTime].toDouble() + fields[kSystemTime].toDouble()) /
                           static_cast<double>(sysconf(_SC_CLK_TCK))};
    }
    return threads;
  }

  // Resident memory and proportional share in MB (10^6 bytes), from the system's own account.
  [[nodiscard]] double residentMb() const { return rollup("Rss"); }
  [[nodiscard]] double proportionalMb() const { return rollup("Pss"); }

  // The OpenGL rasteriser's and GPU drivers' libraries in the memory map.
  [[nodiscard]] QStringList graphicsDrivers() const {
    static const QRegularExpression driver(
        QStringLiteral("(libLLVM[^/\\s]*|libGLX_mesa[^/\\s]*|libGL\\.so[^/\\s]*|[^/\\s]+_dri\\.so|"
                       "libgallium[^/\\s]*)$"));
    QSet<QString> found;
    for (const QByteArray& line :
         readBytes(QStringLiteral("/proc/%1/maps").arg(pid_)).split('\n')) {
      const auto match = driver.match(QString::fromUtf8(line).trimmed());
      if (match.hasMatch()) {
        found.insert(match.captured(1));
      }
    }
    QStringList sorted(found.begin(), found.end());
    sorted.sort();
    return sorted;
  }

 private:
  static QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  [[nodiscard]] double rollup(const char* key) const {
    const QRegularExpression line(QStringLiteral("%1:\\s+(\\d+) kB").arg(key));
    const auto match = line.match(
        QString::fromLatin1(readBytes(QStringLiteral("/proc/%1/smaps_rollup").arg(pid_))));
    return match.hasMatch() ? match.captured(1).toDouble() * 1024 / 1e6 : 0;
  }

  qint64 pid_;
};

// Over a window: the CPU of each named group of threads, in % of a core, and the medians of the
// memory sampled once a second. Beside a twin without video, also the medians of what the process
// has over the twin at the same moments: other processes that share libraries with both move
// their PSS alike.
struct Window {
  double totalPercent = 0;
  std::map<QString, double> percentByName;
  double residentMb = 0;
  double proportionalMb = 0;
  double residentOverTwinMb = 0;
  double proportionalOverTwinMb = 0;
};

// Threads that share a name are one group; the OpenGL rasteriser's ("llvmpipe-3") too.
QString groupOf(const QString& thread) {
  return thread.startsWith(QStringLiteral("llvmpipe")) ? QStringLiteral("llvmpipe") : thread;
}

double median(std::vector<double> samples) {
  if (samples.empty()) {
    return 0;
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

Window measure(const ProcessAccount& account, int seconds, const ProcessAccount* twin) {
  const auto before = account.threads();
  QElapsedTimer clock;
  clock.start();
  std::vector<double> resident;
  std::vector<double> proportional;
  std::vector<double> residentOverTwin;
  std::vector<double> proportionalOverTwin;
  for (int second = 0; second < seconds; ++second) {
    pump(1000);
    resident.push_back(account.residentMb());
    proportional.push_back(account.proportionalMb());
    if (twin != nullptr) {
      residentOverTwin.push_back(resident.back() - twin->residentMb());
      proportionalOverTwin.push_back(proportional.back() - twin->proportionalMb());
    }
  }
  const auto after = account.threads();
  const double elapsed = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  Window window;
  for (const auto& [id, thread] : after) {
    const auto earlier = before.find(id);
    const double used = thread.seconds - (earlier != before.end() ? earlier->second.seconds : 0);
    window.percentByName[groupOf(thread.name)] += used * 100 / elapsed;
    window.totalPercent += used * 100 / elapsed;
  }
  window.residentMb = median(resident);
  window.proportionalMb = median(proportional);
  window.residentOverTwinMb = median(residentOverTwin);
  window.proportionalOverTwinMb = median(proportionalOverTwin);
  return window;
}

// Marks the run failed with `text`, kept for the reporter.
void fail(benchmark::State& state, std::string text) {
  static std::string kept;
  kept = std::move(text);
  state.SkipWithError(kept.c_str());
}

// The simulated drone's test patterns; none is the station without video.
enum class Video { none, small, large };

const char* nameOf(Video video) {
  switch (video) {
    case Video::none:
      return "no_video";
    case Video::small:
      return "640x360";
    case Video::large:
      return "1280x720";
  }
  return "?";
}

QString patternOf(Video video) {
  return QStringLiteral(SIMDRONE_DIR) + (video == Video::large
                                             ? QStringLiteral("/test_pattern_1280x720.h264")
                                             : QStringLiteral("/test_pattern.h264"));
}

// How many of `kGrabs` grabs of the whole screen at 25 a second differ from the grab before.
int changedGrabs(const QString& display) {
  QProcess grab;
  grab.start(QStringLiteral("ffmpeg"),
             {"-hide_banner", "-loglevel", "error", "-nostdin", "-f", "x11grab", "-framerate",
              QString::number(kPicturesPerSecond), "-video_size", "1920x1080", "-i", display,
              "-frames:v", QString::number(kGrabs), "-f", "framemd5", "-"});
  if (!grab.waitForFinished(kStartLimitMs)) {
    grab.kill();
    grab.waitForFinished();
    return 0;
  }
  int changed = 0;
  QString previous;
  for (const QByteArray& line : grab.readAllStandardOutput().split('\n')) {
    if (line.isEmpty() || line.startsWith('#')) {
      continue;
    }
    const QString sum = QString::fromLatin1(line.split(',').last().trimmed());
    changed += !previous.isEmpty() && sum != previous ? 1 : 0;
    previous = sum;
  }
  return changed;
}

// The station on `display`, connected to a simulated drone of its own at the demo's telemetry
// rates with `video` as its camera's stream; each with a profile, ports and a tile server of its
// own.
class DemoStation {
 public:
  DemoStation(const QString& display, Video video) {
    QProcessEnvironment environment = profileEnvironment(profile_.path());
    environment.insert("HOME", profile_.path());
    environment.insert("LANG", "en_US.UTF-8");
    environment.insert("LANGUAGE", "en");
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("DISPLAY", display);
    environment.insert("QSG_INFO", "1");
    for (const char* chosen : {"QT_QUICK_BACKEND", "QSG_RHI_BACKEND"}) {
      environment.remove(chosen);
    }

    tiles_ = std::make_unique<Child>(QStringLiteral(TILESERVER_EXECUTABLE),
                                     QStringList{"--port", "0", "--seed", "1"}, environment);
    const QString tileOrigin = tileServerOrigin(*tiles_, kStartLimitMs);
    if (tileOrigin.isEmpty()) {
      error_ = "the tile server did not start: " + tiles_->output().toStdString();
      return;
    }
    environment.insert("LUMVANE_TERRAIN_TILE_HOST", tileOrigin);
    environment.insert("LUMVANE_MAP_TILE_HOST", tileOrigin);

    const station_testing::DemoLink link =
        station_testing::demoLinkOnFreePorts(profile_.filePath("drone.key"));
    const QString made = station_testing::makeDemoProfile(QStringLiteral(DEMO_PROFILE_EXECUTABLE),
                                                          environment, link, {}, kStartLimitMs);
    if (!made.isEmpty()) {
      error_ = made.toStdString();
      return;
    }
    QStringList droneArguments =
        station_testing::droneLinkArguments(link) + station_testing::demoTelemetryRates();
    if (video != Video::none) {
      droneArguments << "--video" << patternOf(video) << "--video-port"
                     << QString::number(link.videoPort);
    }
    drone_ = std::make_unique<Child>(QStringLiteral(SIMDRONE_DIR "/simdrone"), droneArguments,
                                     environment);

    station_ = std::make_unique<Child>(stationExecutable(), QStringList{}, environment);
    pin(station_->processId());
    if (!station_->waitFor([this] { return log().contains(station_testing::kFirstFrameLine); },
                           kStartLimitMs)) {
      error_ = "lumvane drew no frame: " + station_->output().toStdString();
      return;
    }
    if (video != Video::none) {
      const QString decoded = QStringLiteral("Video frame size detected: %1").arg(nameOf(video));
      if (!station_->waitFor([&] { return log().contains(decoded); }, kStartLimitMs)) {
        error_ = "the station decoded no " + std::string(nameOf(video)) +
                 " picture: " + log().right(3000).toStdString();
      }
    }
  }
  DemoStation(const DemoStation&) = delete;
  DemoStation& operator=(const DemoStation&) = delete;

  // Empty once it drew its first frame and, with video, decoded the stream at its size.
  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] Child& station() { return *station_; }
  [[nodiscard]] QString log() const { return station_testing::stationLog(profile_.path()); }
  [[nodiscard]] bool drawsWithSoftware() {
    return station_->output().contains(QStringLiteral("Loading backend software"));
  }
  // The simulated drone's count of datagrams from the station, from its last report.
  [[nodiscard]] long long heardFromStation() {
    return station_testing::heardFromStation(drone_->output());
  }
  [[nodiscard]] std::string droneOutput() { return drone_->output().right(2000).toStdString(); }

 private:
  QTemporaryDir profile_;
  std::unique_ptr<Child> tiles_;
  std::unique_ptr<Child> drone_;
  std::unique_ptr<Child> station_;
  std::string error_;
};

// The station with `video` as its camera's stream, measured; with video, beside a twin without
// video on an X server of its own.
void stationRun(benchmark::State& state, Video video) {
  const int warmup = secondsFromEnvironment("LUMVANE_BENCH_WARMUP_SECONDS", 10);
  const int seconds = secondsFromEnvironment("LUMVANE_BENCH_SECONDS", 20);
  const bool withTwin = video != Video::none;
  if (xServer().display().isEmpty() || (withTwin && twinXServer().display().isEmpty())) {
    fail(state, "no X server (Xvfb) could be started");
    return;
  }
  for (auto _ : state) {
    if (video == Video::none) {
      state.counters["bare_timers_pct"] = bareTimersPercent(seconds);
    }
    std::unique_ptr<DemoStation> twin;
    if (withTwin) {
      twin = std::make_unique<DemoStation>(twinXServer().display(), Video::none);
      if (!twin->error().empty()) {
        fail(state, "the twin without video: " + twin->error());
        return;
      }
    }
    DemoStation demo(xServer().display(), video);
    if (!demo.error().empty()) {
      fail(state, demo.error());
      return;
    }
    pump(warmup * 1000);
    const long long heardBefore = demo.heardFromStation();
    const ProcessAccount account(demo.station().processId());
    const std::optional<ProcessAccount> twinAccount =
        twin ? std::optional(ProcessAccount(twin->station().processId())) : std::nullopt;
    const Window cpu = measure(account, seconds, twinAccount ? &*twinAccount : nullptr);
    const QStringList drivers = account.graphicsDrivers();
    const long long heardAfter = demo.heardFromStation();
    const bool software = demo.drawsWithSoftware();
    if (!demo.station().running() || heardAfter <= heardBefore ||
        (twin && !twin->station().running())) {
      fail(state, "the station was not connected to the simulated drone throughout: " +
                      demo.droneOutput());
      return;
    }
    const int changed = video != Video::none ? changedGrabs(xServer().display()) : 0;
    // Also for a run that fails its checks, so that a station that does not keep up is measured.
    std::printf("%s: station CPU %.1f %% of a core, RSS %.1f MB, PSS %.1f MB", nameOf(video),
                cpu.totalPercent, cpu.residentMb, cpu.proportionalMb);
    if (video != Video::none) {
      std::printf(", over its twin without video RSS %.1f MB, PSS %.1f MB; %d of %d grabs changed",
                  cpu.residentOverTwinMb, cpu.proportionalOverTwinMb, changed, kGrabs - 1);
    }
    std::printf("\n  threads:");
    for (const auto& [name, percent] : cpu.percentByName) {
      if (percent >= 0.05) {
        std::printf(" %s %.1f %%;", qPrintable(name), percent);
      }
    }
    std::printf("\n");
    if (video != Video::none && changed < kChangedGrabs) {
      fail(state, "the video was not drawn at its rate: " + std::to_string(changed) + " of " +
                      std::to_string(kGrabs - 1) + " grabs of the screen changed");
      return;
    }
    state.counters["cpu_pct"] = cpu.totalPercent;
    state.counters["rss_mb"] = cpu.residentMb;
    state.counters["pss_mb"] = cpu.proportionalMb;
    state.counters["rss_over_twin_mb"] = cpu.residentOverTwinMb;
    state.counters["pss_over_twin_mb"] = cpu.proportionalOverTwinMb;
    state.counters["software"] = software ? 1 : 0;
    state.counters["gpu_drivers"] = static_cast<double>(drivers.size());
    state.counters["changed_grabs"] = changed;
    for (const auto& [name, percent] : cpu.percentByName) {
      state.counters["thread " + name.toStdString()] = percent;
    }
    state.SetIterationTime(seconds);
    if (!drivers.isEmpty()) {
      std::printf("%s: GPU driver libraries in the station: %s\n", nameOf(video),
                  qPrintable(drivers.join(", ")));
    }
    if (demo.station().terminate() != 0) {
      fail(state,
           "lumvane did not close with exit code 0: " + demo.station().output().toStdString());
    }
  }
}

// ffmpeg decoding the same stream at its own rate and scaling it to 1920 x 1080 into nothing.
void floorRun(benchmark::State& state, Video video) {
  const int warmup = secondsFromEnvironment("LUMVANE_BENCH_WARMUP_SECONDS", 10);
  const int seconds = secondsFromEnvironment("LUMVANE_BENCH_SECONDS", 20);
  for (auto _ : state) {
    // The pattern over and over, longer than the run: ffmpeg cannot loop a raw stream.
    const QTemporaryDir folder;
    const QString looped = folder.filePath("looped.h264");
    {
      QFile pattern(patternOf(video));
      QFile out(looped);
      if (!pattern.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) {
        fail(state, "cannot read " + patternOf(video).toStdString());
        return;
      }
      const QByteArray once = pattern.readAll();
      // Each pass of the pattern is 4 s.
      for (int pass = 0; pass < (warmup + seconds) / 4 + 4; ++pass) {
        out.write(once);
      }
    }
    Child ffmpeg(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-nostdin", "-progress", "pipe:1", "-re",
                  "-i", looped, "-vf", "scale=1920:1080", "-pix_fmt", "bgra", "-f", "null", "-"},
                 QProcessEnvironment::systemEnvironment());
    pin(ffmpeg.processId());
    static const QRegularExpression progress(QStringLiteral("frame=(\\d+)"));
    const auto frames = [&ffmpeg] {
      auto matches = progress.globalMatch(ffmpeg.output());
      long long last = 0;
      while (matches.hasNext()) {
        last = matches.next().captured(1).toLongLong();
      }
      return last;
    };
    pump(warmup * 1000);
    const long long framesBefore = frames();
    const ProcessAccount account(ffmpeg.processId());
    const Window cpu = measure(account, seconds, nullptr);
    // Its progress comes twice a second.
    pump(600);
    const long long decoded = frames() - framesBefore;
    if (!ffmpeg.running() ||
        decoded < static_cast<long long>(kPicturesPerSecond * seconds * 9 / 10)) {
      fail(state, "ffmpeg decoded " + std::to_string(decoded) + " pictures in " +
                      std::to_string(seconds) + " s: " + ffmpeg.output().right(2000).toStdString());
      return;
    }
    state.counters["cpu_pct"] = cpu.totalPercent;
    state.counters["pictures"] = static_cast<double>(decoded);
    state.SetIterationTime(seconds);
  }
}

std::string runNamed(const bench::RatioReporter& runs, const std::string& prefix) {
  for (const auto& [name, run] : runs.runs()) {
    if (name.starts_with(prefix + "/") || name == prefix) {
      return name;
    }
  }
  return prefix;
}

void printStation(const bench::RatioReporter& runs, const std::string& run, const char* label) {
  const auto found = runs.runs().find(run);
  if (found == runs.runs().end()) {
    return;
  }
  const auto& counters = found->second.counters;
  const auto value = [&counters](const std::string& key) {
    const auto it = counters.find(key);
    return it != counters.end() ? it->second.value : 0.0;
  };
  std::printf(
      "  station, %-9s CPU %5.1f %% of a core, RSS %6.1f MB, PSS %6.1f MB (%s scene graph)\n",
      label, value("cpu_pct"), value("rss_mb"), value("pss_mb"),
      value("software") > 0 ? "software" : "not the software");
  std::vector<std::pair<double, std::string>> threads;
  for (const auto& [key, counter] : counters) {
    if (key.starts_with("thread ")) {
      threads.emplace_back(counter.value, key.substr(7));
    }
  }
  std::sort(threads.rbegin(), threads.rend());
  for (const auto& [percent, name] : threads) {
    if (percent >= 0.05) {
      std::printf("      %-22s %5.1f %%\n", name.c_str(), percent);
    }
  }
}

void printSummary(const bench::RatioReporter& runs) {
  const std::string none = runNamed(runs, "station/no_video");
  std::printf("\nThe station on a 1920 x 1080 X server, CPU per thread over the window:\n");
  printStation(runs, none, "no video:");
  {
    const auto stationCpu = runs.counter(none, "cpu_pct");
    const auto bareCpu = runs.counter(none, "bare_timers_pct");
    const bool measured = stationCpu && bareCpu && *bareCpu > 0;
    if (measured) {
      std::printf("    bare timers of the station's periods in this process: %.3f %% of a core\n",
                  *bareCpu);
    }
    runs.goals().check("no video: station's CPU / bare timers'",
                       measured ? std::optional(*stationCpu / *bareCpu) : std::nullopt,
                       bench::Bound::atMost, kIdleGoal, "x");
  }
  for (const Video video : {Video::small, Video::large}) {
    const std::string name = nameOf(video);
    const std::string withVideo = runNamed(runs, "station/" + name);
    const std::string floorRun = runNamed(runs, "floor/" + name);
    printStation(runs, withVideo, (name + ":").c_str());
    const auto stationCpu = runs.counter(withVideo, "cpu_pct");
    const auto floorCpu = runs.counter(floorRun, "cpu_pct");
    const auto addedPssMb = runs.counter(withVideo, "pss_over_twin_mb");
    const auto addedRssMb = runs.counter(withVideo, "rss_over_twin_mb");
    const auto rasteriser = runs.counter(withVideo, "thread llvmpipe");
    const auto drivers = runs.counter(withVideo, "gpu_drivers");
    const auto software = runs.counter(withVideo, "software");
    bench::Goals& goals = runs.goals();
    if (!stationCpu || !floorCpu || !addedPssMb || !addedRssMb || !drivers || !software ||
        *floorCpu <= 0) {
      goals.check(name + ": station's CPU / the floor's", std::nullopt, bench::Bound::below,
                  kCpuGoal, "x");
      continue;
    }
    std::printf(
        "    floor (ffmpeg decoding and scaling to 1920 x 1080): %.1f %% of a core\n"
        "    video adds %.1f MB PSS and %.1f MB resident\n",
        *floorCpu, *addedPssMb, *addedRssMb);
    goals.check(name + ": station's CPU / the floor's", *stationCpu / *floorCpu,
                bench::Bound::below, kCpuGoal, "x");
    if (video == Video::small) {
      goals.check(name + ": PSS video adds", *addedPssMb, bench::Bound::below, kAddedPssGoalMb,
                  " MB");
    } else {
      std::printf("    (the PSS goal is set for 640x360)\n");
    }
    if (*software != 0) {
      goals.check(name + ": OpenGL rasteriser threads' CPU", rasteriser.value_or(0),
                  bench::Bound::atMost, 0, " %");
      goals.check(name + ": GPU driver libraries mapped", *drivers, bench::Bound::atMost, 0);
    } else {
      std::printf("    not the software scene graph: %.0f GPU driver libraries mapped\n", *drivers);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const QCoreApplication app(argc, argv);
  for (const Video video : {Video::none, Video::small, Video::large}) {
    benchmark::RegisterBenchmark((std::string("station/") + nameOf(video)).c_str(), stationRun,
                                 video)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
  }
  for (const Video video : {Video::small, Video::large}) {
    benchmark::RegisterBenchmark((std::string("floor/") + nameOf(video)).c_str(), floorRun, video)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
  }
  const int status = bench::runBenchmarks(argc, argv, printSummary);
  heldXServer.reset();
  heldTwinXServer.reset();
  return status;
}
