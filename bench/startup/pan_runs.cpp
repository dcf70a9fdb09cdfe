// pan/<scene graph>: on an X server of its own (Xvfb, 1920x1080), with the software scene graph
// and with OpenGL, the station connected at the demo's telemetry rates with the default 64 MiB
// flight-log buffer: resident memory connected, then after 3,000 frames of a map pan driven
// through the X server's input (xdotool), one drag step per frame drawn; the tiles come from a
// loopback tile server of this benchmark, which counts them. Goal: at most 110 MB added after the
// pan over the bare window of the same scene graph, for either graph (OpenGL on a CPU rasteriser
// holds some 100 MB in its driver alone, which is not the station's).
// Drawing per frame (wall time of a step, render time the scene graph reports, CPU time of the
// process) compares the two scene graphs; the station's CPU while connected and idle as well.

#include "bench/startup/pan_runs.h"

#include <QElapsedTimer>
#include <QPoint>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/startup/scene_graph.h"
#include "bench/startup/startup_common.h"
#include "bench/support/percentile.h"
#include "system_tests/support/child.h"
#include "system_tests/support/demo_station.h"
#include "system_tests/support/simulated_drone.h"
#include "system_tests/support/tile_server.h"
#include "system_tests/support/x_input.h"
#include "system_tests/support/x_server.h"

namespace startup_bench {

namespace {

using station_testing::Child;
using station_testing::heardFromStation;
using station_testing::pump;
using station_testing::TileServer;
using station_testing::XServer;

constexpr double kPanAddedGoalMb = 110;
constexpr int kPanFrames = 3000;
// Each drag moves this far per frame and starts again after this many frames, on the middle row of
// the map left of the terrain panel.
constexpr int kPanStep = 8;
constexpr int kFramesPerDrag = 125;
constexpr int kDragStartX = 1300;
constexpr int kDragY = 540;
constexpr int kMissedLimit = 10;
constexpr int kPanWarmupSeconds = 10;
constexpr int kCpuWindowSeconds = 20;
// Where the 1920x1080 flight screen has its inset (which swaps the map into the main view) and
// the terrain button (whose panel stops the map following the drone, so that it can be dragged).
constexpr QPoint kInsetAt{200, 940};
constexpr QPoint kTerrainButtonAt{1821, 35};

// Started for the first run that draws on it, ended as the program ends.
std::unique_ptr<XServer> heldXServer;
const QString& display() {
  if (!heldXServer) {
    heldXServer = std::make_unique<XServer>();
  }
  return heldXServer->display();
}

bool xdotool(const QStringList& arguments) {
  return station_testing::xdotool(display(), arguments);
}

bool click(QPoint at) { return station_testing::click(display(), at); }

void panBare(benchmark::State& state, SceneGraph graph) {
  if (display().isEmpty()) {
    fail(state, "no X server (Xvfb) for the scene-graph runs");
    return;
  }
  for (auto _ : state) {
    const QTemporaryDir folder;
    Child bare(QStringLiteral(BARE_WINDOW_EXECUTABLE), {},
               drawnEnvironment(folder.path(), display(), graph));
    if (!bare.waitFor([&] { return bare.output().contains(station_testing::kFirstFrameLine); },
                      kStartLimitMs)) {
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
  if (display().isEmpty()) {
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
    QProcessEnvironment environment = drawnEnvironment(profile.path(), display(), graph);
    environment.insert("LUMVANE_MAP_TILE_HOST", tiles.address());
    // The demo's telemetry: what a drone sends in flight.
    LinkedStation linked(profile.path(), environment, {}, station_testing::demoTelemetryRates());
    if (!linked.error().empty()) {
      fail(state, linked.error());
      return;
    }
    Child& lumvane = linked.station();
    Child& drone = linked.drone();
    FrameLines frames(lumvane);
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
    frames.settle(1000);
    if (!click(kTerrainButtonAt)) {
      fail(state, "xdotool could not click");
      return;
    }
    frames.settle(1000);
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
          !frames.next(seen)) {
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
    frames.settle(1000);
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

}  // namespace

void registerPanRuns() {
  for (const SceneGraph graph : {SceneGraph::software, SceneGraph::opengl}) {
    timedByRun(benchmark::RegisterBenchmark(
                   (std::string("pan/bare_window/") + nameOf(graph)).c_str(), panBare, graph),
               1, benchmark::kSecond);
  }
  for (const SceneGraph graph : {SceneGraph::software, SceneGraph::opengl, SceneGraph::automatic}) {
    timedByRun(benchmark::RegisterBenchmark((std::string("pan/connected/") + nameOf(graph)).c_str(),
                                            panConnected, graph),
               1, benchmark::kSecond);
  }
}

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

void endPanXServer() { heldXServer.reset(); }

}  // namespace startup_bench
