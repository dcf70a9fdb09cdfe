// Start-up, idle memory and drawing of the lumvane executable against a bare Qt Quick window
// started the same way in the same run.
//
// start-up: from starting the process to its first frame (the line the host logs), on a fresh
// profile each time and on one that exists; goal under 1 s.
// idle memory: connected to the simulated drone (telemetry flowing, a 1 MiB flight-log buffer),
// resident memory sampled once a second after a warm-up; goals under 150 MB, and under 1 MB of
// growth after the warm-up. LUMVANE_BENCH_WARMUP_SECONDS (20) and LUMVANE_BENCH_IDLE_SECONDS (40)
// set the run; 600 gives the ten-minute run.
// pan/<scene graph>: on an X server of its own (Xvfb, 1920x1080), with the software scene graph
// and with OpenGL, the station connected at the demo's telemetry rates with the default 64 MiB
// flight-log buffer: resident memory connected, then after 3,000 frames of a map pan driven
// through the X server's input (xdotool), one drag step per frame drawn; the tiles come from a
// loopback tile server of this benchmark, which counts them. Goal: at most 110 MB added after the
// pan over the bare window of the same scene graph, for either graph (OpenGL on a CPU rasteriser
// holds some 100 MB in its driver alone, which is not the station's).
// Drawing per frame (wall time of a step, render time the scene graph reports, CPU time of the
// process) compares the two scene graphs; the station's CPU while connected and idle as well.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/percentile.h"
#include "bench/support/ratio_reporter.h"
#include "system_tests/support/child.h"
#include "system_tests/support/environment.h"
#include "system_tests/support/simulated_drone.h"
#include "system_tests/support/tile_server.h"
#include "system_tests/support/x_input.h"
#include "system_tests/support/x_server.h"

namespace {

using station_testing::Child;
using station_testing::heardFromStation;
using station_testing::pump;
using station_testing::secondsFromEnvironment;
using station_testing::TileServer;
using station_testing::XServer;

constexpr int kStartLimitMs = 30000;
constexpr double kStartGoalMs = 1000;
constexpr double kRssGoalMb = 150;
constexpr double kPanAddedGoalMb = 110;
constexpr double kGrowthGoalMb = 1;
const QString kFirstFrame = QStringLiteral("First frame drawn ");

// Every folder a program uses inside `folder`, offscreen with the software renderer.
QProcessEnvironment profileEnvironment(const QString& folder) {
  QProcessEnvironment environment = station_testing::profileEnvironment(folder);
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("QT_QUICK_BACKEND", "software");
  return environment;
}

QString logPath(const QString& folder) { return folder + "/data/korvesta/lumvane/logs/app.log"; }

QString readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Marks the run failed with `text`, kept for the reporter.
void fail(benchmark::State& state, std::string text) {
  static std::string kept;
  kept = std::move(text);
  state.SkipWithError(kept.c_str());
}

// The milliseconds that the first-frame line in `text` reports, if it is there.
std::optional<double> reportedMs(const QString& text) {
  static const QRegularExpression line(kFirstFrame + QStringLiteral("(\\d+) ms"));
  const auto match = line.match(text);
  return match.hasMatch() ? std::optional(match.captured(1).toDouble()) : std::nullopt;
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

void idleConnected(benchmark::State& state) {
  const int warmup = secondsFromEnvironment("LUMVANE_BENCH_WARMUP_SECONDS", 20);
  const int seconds = secondsFromEnvironment("LUMVANE_BENCH_IDLE_SECONDS", 40);
  for (auto _ : state) {
    const QTemporaryDir profile;
    const QProcessEnvironment environment = profileEnvironment(profile.path());
    const QString key = profile.filePath("drone.key");
    const auto telemetry = station_testing::freeUdpPort();
    const auto registration = station_testing::freeUdpPort();
    const auto video = station_testing::freeUdpPort();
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
    Child bare(QStringLiteral(BARE_WINDOW_EXECUTABLE), {}, profileEnvironment(folder.path()));
    if (!bare.waitFor([&] { return bare.output().contains(kFirstFrame); }, kStartLimitMs)) {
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

// The pan runs' scene graphs: the software one, OpenGL through the driver the X server offers
// (llvmpipe where there is no GPU), each named in the environment, and the station's own choice.
enum class SceneGraph { software, opengl, automatic };

const char* nameOf(SceneGraph graph) {
  switch (graph) {
    case SceneGraph::software:
      return "software";
    case SceneGraph::opengl:
      return "opengl";
    case SceneGraph::automatic:
      break;
  }
  return "auto";
}

constexpr int kPanFrames = 3000;
// Each drag moves this far per frame and starts again after this many frames, on the middle row of
// the map left of the terrain panel.
constexpr int kPanStep = 8;
constexpr int kFramesPerDrag = 125;
constexpr int kDragStartX = 1300;
constexpr int kDragY = 540;
constexpr int kFrameLimitMs = 2000;
constexpr int kMissedLimit = 10;
constexpr int kPanWarmupSeconds = 10;
constexpr int kCpuWindowSeconds = 20;
// Where the 1920x1080 flight screen has its inset (which swaps the map into the main view) and
// the terrain button (whose panel stops the map following the drone, so that it can be dragged).
constexpr QPoint kInsetAt{200, 940};
constexpr QPoint kTerrainButtonAt{1821, 35};

// Started for the first run that draws on it, ended as the program ends.
std::unique_ptr<XServer> heldXServer;
const XServer& xServer() {
  if (!heldXServer) {
    heldXServer = std::make_unique<XServer>();
  }
  return *heldXServer;
}

// The frames a child's scene graph reported drawing (its render loop's timing lines: the software
// loop's "Frame rendered with 'software' renderloop in N ms", the threaded loop's "frame rendered
// in N ms"), read as its output grows.
class FrameLines {
 public:
  explicit FrameLines(Child& child) : child_(child) {}

  // How many frames so far.
  int count() {
    static const QRegularExpression line(
        QStringLiteral("[Ff]rame rendered (?:with '\\w+' renderloop )?in (\\d+)ms"));
    const QString& output = child_.output();
    const auto cut = output.lastIndexOf('\n');
    if (cut >= scanned_) {
      auto matches = line.globalMatch(output.mid(scanned_, cut - scanned_));
      while (matches.hasNext()) {
        renderMs_.push_back(matches.next().captured(1).toDouble());
      }
      scanned_ = cut;
    }
    return static_cast<int>(renderMs_.size());
  }
  // The render time of each frame from `from` on, in whole milliseconds as the loop reports it.
  [[nodiscard]] std::vector<double> renderMsFrom(int from) const {
    return {renderMs_.begin() + std::min<qsizetype>(from, std::ssize(renderMs_)), renderMs_.end()};
  }

 private:
  Child& child_;
  qsizetype scanned_ = 0;
  std::vector<double> renderMs_;
};

bool xdotool(const QStringList& arguments) {
  return station_testing::xdotool(xServer().display(), arguments);
}

bool click(QPoint at) { return station_testing::click(xServer().display(), at); }

// The environment of a program drawn on the benchmark's X server with `graph`, which reports its
// scene graph and the time of every frame.
QProcessEnvironment drawnEnvironment(const QString& folder, SceneGraph graph) {
  QProcessEnvironment environment = profileEnvironment(folder);
  environment.insert("QT_QPA_PLATFORM", "xcb");
  environment.insert("DISPLAY", xServer().display());
  if (graph != SceneGraph::software) {
    environment.remove("QT_QUICK_BACKEND");
  }
  if (graph == SceneGraph::opengl) {
    environment.insert("QSG_RHI_BACKEND", "opengl");
  }
  environment.insert("QSG_INFO", "1");
  environment.insert("QT_LOGGING_RULES", "qt.scenegraph.time.renderloop.debug=true");
  return environment;
}

// Whether the child's output shows that it draws with `graph`; the station's own choice over the
// X server's llvmpipe is the software one.
bool drawsWith(Child& child, SceneGraph graph) {
  const bool software = child.output().contains(QStringLiteral("Loading backend software"));
  return graph == SceneGraph::opengl
             ? !software && child.output().contains(QStringLiteral("backend OpenGL"))
             : software;
}

// Until the child drew at least one more frame than `frames` shows.
bool nextFrame(Child& child, FrameLines& frames, int seen) {
  return child.waitFor([&] { return frames.count() > seen; }, kFrameLimitMs);
}

// Until no frame has come for `quietMs`, within the start limit.
void settle(Child& child, FrameLines& frames, int quietMs) {
  QElapsedTimer clock;
  clock.start();
  int last = frames.count();
  QElapsedTimer quiet;
  quiet.start();
  while (child.running() && quiet.elapsed() < quietMs && clock.elapsed() < kStartLimitMs) {
    pump(20);
    if (const int now = frames.count(); now != last) {
      last = now;
      quiet.restart();
    }
  }
}

void panBare(benchmark::State& state, SceneGraph graph) {
  if (xServer().display().isEmpty()) {
    fail(state, "no X server (Xvfb) for the scene-graph runs");
    return;
  }
  for (auto _ : state) {
    const QTemporaryDir folder;
    Child bare(QStringLiteral(BARE_WINDOW_EXECUTABLE), {}, drawnEnvironment(folder.path(), graph));
    if (!bare.waitFor([&] { return bare.output().contains(kFirstFrame); }, kStartLimitMs)) {
      fail(state, "the bare window drew no frame: " + bare.output().toStdString());
      return;
    }
    pump(3000);
    if (!drawsWith(bare, graph)) {
      fail(state, std::string("the bare window did not draw with ") + nameOf(graph) + ": " +
                      bare.output().toStdString());
      return;
    }
    state.counters["rss_mb"] = bare.residentMb();
    state.counters["private_mb"] = bare.privateMb();
    state.SetIterationTime(3);
  }
}

void panConnected(benchmark::State& state, SceneGraph graph) {
  if (xServer().display().isEmpty()) {
    fail(state, "no X server (Xvfb) for the scene-graph runs");
    return;
  }
  if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
    fail(state, "no xdotool to drive the pan");
    return;
  }
  for (auto _ : state) {
    const QTemporaryDir profile;
    const TileServer tiles;
    QProcessEnvironment environment = drawnEnvironment(profile.path(), graph);
    environment.insert("LUMVANE_MAP_TILE_HOST", tiles.address());
    const QString key = profile.filePath("drone.key");
    const auto telemetry = station_testing::freeUdpPort();
    QProcess seed;
    seed.setProcessEnvironment(environment);
    seed.start(QStringLiteral(DEMO_PROFILE_EXECUTABLE),
               {"--station-node", "11000022", "--drone-node", "a000002", "--telemetry-port",
                QString::number(telemetry), "--registrator-port",
                QString::number(station_testing::freeUdpPort()), "--video-port",
                QString::number(station_testing::freeUdpPort()), "--key-file", key});
    if (!seed.waitForFinished(kStartLimitMs) || seed.exitCode() != 0) {
      fail(state, "the demo profile was not made: " + seed.readAll().toStdString());
      return;
    }
    // The demo's telemetry: what a drone sends in flight.
    Child drone(QStringLiteral(SIMDRONE_EXECUTABLE),
                QStringList{"--node", "a000002", "--station-node", "11000022", "--key-file", key,
                            "--station-port", QString::number(telemetry)} +
                    station_testing::demoTelemetryRates(),
                environment);
    Child lumvane(QStringLiteral(LUMVANE_EXECUTABLE), {}, environment);
    FrameLines frames(lumvane);
    const QString log = logPath(profile.path());
    if (!lumvane.waitFor([&] { return readAll(log).contains(kFirstFrame); }, kStartLimitMs)) {
      fail(state, "lumvane drew no frame: " + lumvane.output().toStdString());
      return;
    }
    pump(kPanWarmupSeconds * 1000);
    if (!drawsWith(lumvane, graph)) {
      fail(state, std::string("lumvane did not draw with ") + nameOf(graph) + ": " +
                      lumvane.output().toStdString());
      return;
    }
    // Idle on the video screen, connected.
    const long long heardBefore = heardFromStation(drone.output());
    const double cpuBefore = lumvane.cpuSeconds();
    pump(kCpuWindowSeconds * 1000);
    const double idleCpu = (lumvane.cpuSeconds() - cpuBefore) / kCpuWindowSeconds;
    const long long heardAfter = heardFromStation(drone.output());
    if (heardAfter <= heardBefore) {
      fail(state,
           "the station was not connected to the simulated drone: " + drone.output().toStdString());
      return;
    }
    const double connectedMb = lumvane.residentMb();
    const double connectedPrivateMb = lumvane.privateMb();

    // The map into the main view, its terrain panel open so that it can be dragged.
    const long long tilesBefore = tiles.requests();
    if (!click(kInsetAt)) {
      fail(state, "xdotool could not click");
      return;
    }
    settle(lumvane, frames, 1000);
    if (!click(kTerrainButtonAt)) {
      fail(state, "xdotool could not click");
      return;
    }
    settle(lumvane, frames, 1000);
    const long long tilesShown = tiles.requests();
    if (tilesShown <= tilesBefore) {
      fail(state, "the map asked for no tiles after the swap");
      return;
    }
    const int framesBefore = frames.count();
    const double panCpuBefore = lumvane.cpuSeconds();
    double peakMb = lumvane.residentMb();
    QElapsedTimer wall;
    wall.start();
    int missed = 0;
    for (int step = 0; step < kPanFrames && lumvane.running(); ++step) {
      if (step % kFramesPerDrag == 0) {
        if ((step > 0 && !xdotool({"mouseup", "1"})) ||
            !xdotool({"mousemove", QString::number(kDragStartX), QString::number(kDragY),
                      "mousedown", "1"})) {
          fail(state, "xdotool could not drag");
          return;
        }
        peakMb = std::max(peakMb, lumvane.residentMb());
      }
      const int seen = frames.count();
      if (!xdotool({"mousemove_relative", "--", QString::number(-kPanStep), "0"}) ||
          !nextFrame(lumvane, frames, seen)) {
        ++missed;
      }
      if (missed > kMissedLimit) {
        fail(state, "the map stopped drawing after " + std::to_string(step) +
                        " steps: " + lumvane.output().right(2000).toStdString());
        return;
      }
    }
    const double panSeconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    const double panCpu = lumvane.cpuSeconds() - panCpuBefore;
    const int drawn = frames.count() - framesBefore;
    xdotool({"mouseup", "1"});
    settle(lumvane, frames, 1000);
    const double pannedMb = lumvane.residentMb();
    const double pannedPrivateMb = lumvane.privateMb();
    peakMb = std::max(peakMb, pannedMb);
    const long long tilesPanned = tiles.requests() - tilesShown;
    // 3,000 frames of 8 px move the map by about 94 tiles' width: a few hundred new tiles.
    if (!lumvane.running() || drawn < kPanFrames || tilesPanned < 200) {
      fail(state, "the pan was not drawn: " + std::to_string(drawn) + " frames, " +
                      std::to_string(missed) + " steps without a frame, " +
                      std::to_string(tilesPanned) + " tiles asked for");
      return;
    }
    const std::vector<double> renderMs = frames.renderMsFrom(framesBefore);
    double renderSum = 0;
    for (const double ms : renderMs) {
      renderSum += ms;
    }
    state.counters["rss_connected_mb"] = connectedMb;
    state.counters["rss_panned_mb"] = pannedMb;
    state.counters["rss_peak_mb"] = peakMb;
    state.counters["private_connected_mb"] = connectedPrivateMb;
    state.counters["private_panned_mb"] = pannedPrivateMb;
    state.counters["idle_cpu_pct"] = idleCpu * 100;
    state.counters["frames"] = drawn;
    state.counters["tiles"] = static_cast<double>(tilesPanned);
    state.counters["step_ms"] = panSeconds * 1000 / kPanFrames;
    state.counters["render_ms"] = renderSum / static_cast<double>(renderMs.size());
    state.counters["render_p99_ms"] = bench::percentile(renderMs, 0.99);
    state.counters["cpu_per_frame_ms"] = panCpu * 1000 / drawn;
    state.SetIterationTime(panSeconds);
    if (lumvane.terminate() != 0) {
      fail(state, "lumvane did not close with exit code 0: " + lumvane.output().toStdString());
    }
  }
}

// The full name of the run whose name starts with `prefix` ("startup/fresh/iterations:5/...").
std::string runNamed(const bench::RatioReporter& runs, const std::string& prefix) {
  for (const auto& [name, run] : runs.runs()) {
    if (name.starts_with(prefix + "/")) {
      return name;
    }
  }
  return prefix;
}

// The pan runs: memory against the bare window of the same scene graph, and the two scene
// graphs' drawing against each other.
void printPan(const bench::RatioReporter& runs) {
  for (const SceneGraph graph : {SceneGraph::software, SceneGraph::opengl, SceneGraph::automatic}) {
    const std::string connected = runNamed(runs, std::string("pan/connected/") + nameOf(graph));
    // The station's own choice here is the software scene graph.
    const std::string bare =
        runNamed(runs, std::string("pan/bare_window/") +
                           nameOf(graph == SceneGraph::opengl ? graph : SceneGraph::software));
    const auto bareMb = runs.counter(bare, "rss_mb");
    const auto connectedMb = runs.counter(connected, "rss_connected_mb");
    const auto pannedMb = runs.counter(connected, "rss_panned_mb");
    const auto peakMb = runs.counter(connected, "rss_peak_mb");
    const std::string added =
        std::string(nameOf(graph)) + ": added over the bare window after the pan";
    if (!bareMb || !connectedMb || !pannedMb || !peakMb || *bareMb <= 0) {
      runs.goals().check(added, std::nullopt, bench::Bound::atMost, kPanAddedGoalMb, " MB");
      continue;
    }
    std::printf(
        "\n%s scene graph, against its bare window's %.1f MB:\n  connected %.1f MB (%.2fx), after "
        "%.0f frames of pan over %.0f tiles %.1f MB (%.2fx), peak %.1f MB\n  idle connected %.2f "
        "%% of a core\n",
        nameOf(graph), *bareMb, *connectedMb, *connectedMb / *bareMb,
        runs.counter(connected, "frames").value_or(0), runs.counter(connected, "tiles").value_or(0),
        *pannedMb, *pannedMb / *bareMb, *peakMb,
        runs.counter(connected, "idle_cpu_pct").value_or(0));
    runs.goals().check(added, *pannedMb - *bareMb, bench::Bound::atMost, kPanAddedGoalMb, " MB");
    const auto barePrivate = runs.counter(bare, "private_mb");
    const auto connectedPrivate = runs.counter(connected, "private_connected_mb");
    const auto pannedPrivate = runs.counter(connected, "private_panned_mb");
    if (barePrivate && connectedPrivate && pannedPrivate && *barePrivate > 0) {
      std::printf(
          "  private memory (shared library code left out): bare window %.1f MB, connected %.1f MB "
          "(%.2fx), after the pan %.1f MB (%.2fx)\n",
          *barePrivate, *connectedPrivate, *connectedPrivate / *barePrivate, *pannedPrivate,
          *pannedPrivate / *barePrivate);
    }
  }
  const std::string software = runNamed(runs, "pan/connected/software");
  const std::string opengl = runNamed(runs, "pan/connected/opengl");
  std::printf("\ndrawing per pan frame, opengl against software:\n");
  for (const char* key : {"step_ms", "render_ms", "render_p99_ms", "cpu_per_frame_ms"}) {
    const auto a = runs.counter(opengl, key);
    const auto b = runs.counter(software, key);
    if (a && b && *b > 0) {
      std::printf("  %-17s opengl %.2f, software %.2f: %.2fx\n", key, *a, *b, *a / *b);
    }
  }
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
    std::optional<double> ms;
    if (run != runs.runs().end()) {
      ms = run->second.GetAdjustedRealTime() /
           benchmark::GetTimeUnitMultiplier(run->second.time_unit) * 1000;
    }
    runs.goals().check(name + ": to the first frame", ms, bench::Bound::below, kStartGoalMs, " ms");
  }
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
  printPan(runs);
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
  for (const SceneGraph graph : {SceneGraph::software, SceneGraph::opengl}) {
    benchmark::RegisterBenchmark((std::string("pan/bare_window/") + nameOf(graph)).c_str(), panBare,
                                 graph)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
  }
  for (const SceneGraph graph : {SceneGraph::software, SceneGraph::opengl, SceneGraph::automatic}) {
    benchmark::RegisterBenchmark((std::string("pan/connected/") + nameOf(graph)).c_str(),
                                 panConnected, graph)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
  }
  const int status = bench::runBenchmarks(argc, argv, printSummary);
  heldXServer.reset();
  return status;
}
