// The ground trace of the camera target and the go-to path sampling, each against bare
// getCachedElevation calls on the same points in the same run.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "common/logger/logger.h"
#include "common/testing/allocation_counter.h"
#include "common/testing/spin.h"
#include "hovrin/mercator.h"
#include "lumvane/goto_service/goto_service.h"
#include "lumvane/manual_controls/camera_target_service.h"
#include "lumvane/terrain/terrain_cache_service.h"

namespace {

constexpr double kLat = 47.0;
constexpr double kLon = 8.0;
// Length of one degree of latitude on a sphere of radius 6378137 m, about 111319.5 m. Every path
// here runs due north at kLon, so this alone converts metres to degrees and no cosine of the
// latitude is needed.
constexpr double kMetresPerDegree = 6378137.0 * std::numbers::pi / 180;
constexpr double kMaxRatio = 1.5;
// North with a slope of 1 in 10 from 505 m over flat ground at 0 m: the ground is crossed only
// on the 51st coarse step, then the refinement runs its 7 steps.
constexpr double kRayNorth = 1.0;
constexpr double kRayDown = 0.1;
constexpr double kRayAltitude = 505.0;
// 505 m of height lost at 0.1 m per metre north gives 505 / 0.1 = 5050 m, midway between the
// coarse samples at 5000 m and 5100 m.
constexpr double kGroundAlong = 5050.0;
// 51 coarse steps plus 7 refinement steps. BM_TraceBareLookups checks that tracePointsAlong yields
// this many points, so change them together.
constexpr int kTraceLookups = 58;

// Borrowed from main, which sets it before any benchmark runs. The benchmarks dereference it
// without a null check.
lumvane::TerrainCacheService* gTerrain = nullptr;

// A 64 x 64 tile of zeros for every tile from the start 60 km north.
std::unique_ptr<lumvane::TerrainCacheService> loadTerrain(const QTemporaryDir& dir) {
  const hovrin::TileCoordinates south = hovrin::tileXYZ(14, kLat - 0.01, kLon - 0.01);
  // 0.55 degrees is about 61 km, so the longest go-to path of 50 km (about 0.45 degrees) ends well
  // inside the tiles.
  const hovrin::TileCoordinates north = hovrin::tileXYZ(14, kLat + 0.55, kLon + 0.01);
  QByteArray tile(64 * 64 * 4, '\0');
  for (std::int64_t x = south.x; x <= north.x; ++x) {
    // Tile rows are numbered southwards, so the northern corner has the smaller y and the loop
    // starts there.
    for (std::int64_t y = north.y; y <= south.y; ++y) {
      QFile file(QDir(dir.path()).filePath(QStringLiteral("14_%1_%2.bin").arg(x).arg(y)));
      if (!file.open(QIODevice::WriteOnly) || file.write(tile) != tile.size()) {
        return nullptr;
      }
    }
  }
  hovrin::StoreConfig config = hovrin::StoreConfig::elevation();
  config.urlTemplate.clear();
  auto terrain = std::make_unique<lumvane::TerrainCacheService>(dir.path().toStdString(), config);
  // The same corners as the files written above. Waiting for the warm-up here keeps tile loading
  // out of the timed loops.
  auto warmup = terrain->warmupBounds(14, kLat - 0.01, kLon - 0.01, kLat + 0.55, kLon + 0.01);
  if (!common::spinUntil([&] { return warmup.done(); })) {
    return nullptr;
  }
  return terrain;
}

// The distances along the worst-case ray at which the trace reads the terrain.
std::vector<double> tracePointsAlong() {
  std::vector<double> along;
  for (int k = 1; k <= 51; ++k) {
    along.push_back(100.0 * k);
  }
  // Halves the bracket between 5000 m (5 m above ground) and 5100 m (5 m below). The probe at 5050
  // m has height 0, which is not above ground, so `at` stays at 5000; 5025 m is still above, so it
  // moves there. The steps run 50, 25, 12.5 down to 0.78125, seven in all, and the last probe is
  // at 5049.21875 m.
  double s = 100;
  double at = 5000;
  while (s >= 1) {
    s /= 2;
    along.push_back(at + s);
    if (kRayAltitude - kRayDown * (at + s) > 0) {
      at += s;
    }
  }
  return along;
}

void BM_TraceWorstCase(benchmark::State& state) {
  std::int64_t found = 0;
  std::optional<lumvane::RayGroundIntersection> last;
  const common::AllocationCounter allocations;
  for (auto _ : state) {
    last = lumvane::traceRayToGround(*gTerrain, kRayDown, 0, kRayNorth, kRayAltitude, kLat, kLon);
    found += last ? 1 : 0;
    benchmark::DoNotOptimize(last);
  }
  // Read straight after the loop, so that nothing done by the checks below is counted.
  const std::size_t allocated = allocations.count();
  // The count is compared first: only when every trace found ground is `last` known to hold a
  // value that can be dereferenced. The 1 m tolerance leaves room for the last refinement step of
  // about 0.78 m.
  if (found != static_cast<std::int64_t>(state.iterations()) ||
      std::abs((last->latitude - kLat) * kMetresPerDegree - kGroundAlong) > 1.0) {
    state.SkipWithError("the trace did not reach the ground where expected");
    return;
  }
  if (allocated != 0) {
    state.SkipWithError("the trace allocated");
    return;
  }
  state.counters["allocations"] = static_cast<double>(allocated);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kTraceLookups);
}
BENCHMARK(BM_TraceWorstCase);

void BM_TraceBareLookups(benchmark::State& state) {
  const std::vector<double> along = tracePointsAlong();
  // Worked out before timing starts, so the baseline loop holds the look-ups and their tally but
  // no ray geometry.
  std::vector<double> latitudes;
  for (const double t : along) {
    latitudes.push_back(kLat + t / kMetresPerDegree);
  }
  std::int64_t found = 0;
  for (auto _ : state) {
    for (const double latitude : latitudes) {
      const std::optional<double> elevation = gTerrain->getCachedElevation(latitude, kLon);
      found += elevation ? 1 : 0;
      benchmark::DoNotOptimize(elevation);
    }
  }
  if (latitudes.size() != kTraceLookups ||
      found != static_cast<std::int64_t>(state.iterations()) * kTraceLookups) {
    state.SkipWithError("a look-up missed the cache");
  }
}
BENCHMARK(BM_TraceBareLookups);

double targetLatitude(std::int64_t km) {
  return kLat + static_cast<double>(km) * 1000.0 / kMetresPerDegree;
}

void BM_GotoSampling(benchmark::State& state) {
  const std::int64_t km = state.range(0);
  std::int64_t found = 0;
  std::int64_t samples = 0;
  for (auto _ : state) {
    // Built inside the loop, so the cost of setting up the path counts towards the measured time.
    const lumvane::GotoPath path(kLat, kLon, targetLatitude(km), kLon);
    const std::optional<double> highest = path.highestElevation(*gTerrain);
    found += highest ? 1 : 0;
    samples += path.sampleCount();
    benchmark::DoNotOptimize(highest);
  }
  if (found != static_cast<std::int64_t>(state.iterations())) {
    state.SkipWithError("a sample missed the cache");
  }
  state.SetItemsProcessed(samples);
}
BENCHMARK(BM_GotoSampling)->Arg(1)->Arg(10)->Arg(50);

void BM_GotoBareLookups(benchmark::State& state) {
  const std::int64_t km = state.range(0);
  // Used only for its sample count, which keeps the baseline at as many look-ups as
  // BM_GotoSampling makes for the same distance.
  const lumvane::GotoPath path(kLat, kLon, targetLatitude(km), kLon);
  const std::int64_t samples = path.sampleCount();
  const double toLatitude = targetLatitude(km);
  std::int64_t found = 0;
  for (auto _ : state) {
    for (std::int64_t i = 0; i < samples; ++i) {
      // Runs from 0 at the start to exactly 1 at the target, both ends included. It needs at least
      // two samples, as one would divide zero by zero.
      const double t = static_cast<double>(i) / static_cast<double>(samples - 1);
      const std::optional<double> elevation =
          gTerrain->getCachedElevation(kLat + (toLatitude - kLat) * t, kLon);
      found += elevation ? 1 : 0;
      benchmark::DoNotOptimize(elevation);
    }
  }
  if (found != static_cast<std::int64_t>(state.iterations()) * samples) {
    state.SkipWithError("a look-up missed the cache");
  }
  state.SetItemsProcessed(found);
}
BENCHMARK(BM_GotoBareLookups)->Arg(1)->Arg(10)->Arg(50);

void printRatios(const bench::RatioReporter& runs) {
  std::printf("\nagainst bare look-ups of the same points (time):\n");
  const auto compare = [&runs](const std::string& measured, const std::string& baseline) {
    runs.goals().check(measured + " vs " + baseline, runs.ratio(measured, baseline),
                       bench::Bound::atMost, kMaxRatio, "x");
  };
  compare("BM_TraceWorstCase", "BM_TraceBareLookups");
  // These must repeat the Arg values of both go-to benchmarks, since the argument is part of the
  // run name being looked up.
  for (const char* km : {"1", "10", "50"}) {
    compare(std::string("BM_GotoSampling/") + km, std::string("BM_GotoBareLookups/") + km);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const QCoreApplication app(argc, argv);
  common::initLogger("");
  // Declared before the terrain service, so the service is destroyed first and the directory with
  // its tiles is removed afterwards.
  const QTemporaryDir dir;
  const std::unique_ptr<lumvane::TerrainCacheService> terrain = loadTerrain(dir);
  if (!terrain) {
    std::fprintf(stderr, "could not set up the terrain tiles\n");
    return 1;
  }
  gTerrain = terrain.get();
  return bench::runBenchmarks(argc, argv, printRatios);
}
