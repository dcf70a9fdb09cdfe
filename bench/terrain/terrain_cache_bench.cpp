// Elevation look-ups from the memory cache, and prefetch of a 10 km square from a loopback
// HTTPS tile server, in tiles per second. The station's own call is the drone's position
// followed along a flight path: a run of look-ups in one tile, now and then the next tile; it is
// compared with the bare read inside a tile at the same points (same run), counts its heap
// allocations and must stay under 50 ns with none.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "common/logger/logger.h"
#include "common/testing/allocation_counter.h"
#include "hovrin/mercator.h"
#include "lumvane/net/tests/loopback_http_server.h"
#include "lumvane/terrain/terrain_cache_service.h"

namespace {

constexpr double kLat = 47.3769;
constexpr double kLon = 8.5417;
// About 10 km north-south and east-west at that latitude.
constexpr double kLatSpan = 0.09;
constexpr double kLonSpan = 0.1325;
constexpr std::int64_t kSamples = 257;
constexpr double kGoalNs = 50;
constexpr const char* kAtDrone = "BM_ElevationAtDrone";
constexpr const char* kReadInTile = "BM_ReadInTile";
constexpr const char* kScattered = "BM_GetCachedElevation";

std::vector<float> syntheticHeights(std::int64_t x, std::int64_t y) {
  std::vector<float> heights(static_cast<std::size_t>(kSamples * kSamples));
  for (std::size_t i = 0; i < heights.size(); ++i) {
    heights[i] = static_cast<float>(
        400.0 + std::sin(static_cast<double>(i + static_cast<std::size_t>(x + y))) * 50.0);
  }
  return heights;
}

QByteArray syntheticTile(std::int64_t x, std::int64_t y) {
  const std::vector<float> heights = syntheticHeights(x, y);
  QByteArray bytes(static_cast<qsizetype>(heights.size() * sizeof(float)), '\0');
  std::memcpy(bytes.data(), heights.data(), heights.size() * sizeof(float));
  return bytes;
}

hovrin::StoreConfig loopbackStore(const std::string& origin) {
  hovrin::StoreConfig store = hovrin::StoreConfig::elevation();
  store.urlTemplate = origin + "/{s}/srtm/{z}/{y}/{x}.ddm";
  return store;
}

lumvane::HttpClientOptions trustLoopback() {
  return {.caCertificates = lumvane::testing::LoopbackHttpServer::certificateAuthority()};
}

// The 4 x 4 tiles south-east of (kLat, kLon), reaching memory through a warm-up from disk, as at
// start-up.
class WarmCache {
 public:
  WarmCache() {
    const hovrin::TileCoordinates origin = hovrin::tileXYZ(14, kLat, kLon);
    for (std::int64_t dx = 0; dx < 4; ++dx) {
      for (std::int64_t dy = 0; dy < 4; ++dy) {
        QFile file(
            QDir(dir_.path())
                .filePath(QStringLiteral("14_%1_%2.bin").arg(origin.x + dx).arg(origin.y + dy)));
        if (!file.open(QIODevice::WriteOnly)) {
          return;
        }
        file.write(syntheticTile(origin.x + dx, origin.y + dy));
      }
    }
    auto warmup = service_.warmupBounds(14, kLat, kLon, kLat - 0.04, kLon + 0.08);
    lumvane::testing::spinUntil([&] { return warmup.done(); });
    ready_ = service_.getCachedElevation(kLat, kLon).has_value();
  }

  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] const lumvane::TerrainCacheService& service() const { return service_; }

 private:
  QTemporaryDir dir_;
  lumvane::TerrainCacheService service_{dir_.path().toStdString(), hovrin::StoreConfig{}};
  bool ready_ = false;
};

// A drone at 10 m/s reporting its position 10 times a second: a metre between reports, heading
// south-east across the tile edges.
std::vector<std::pair<double, double>> flightPath() {
  std::vector<std::pair<double, double>> points;
  for (int i = 0; i < 4096; ++i) {
    points.emplace_back(kLat - 0.000007 * i, kLon + 0.000011 * i);
  }
  return points;
}

// The tiles' heights lie within 350 and 450.
bool plausible(const std::optional<double>& elevation) {
  return elevation && *elevation >= 350 && *elevation <= 450;
}

void lookUp(benchmark::State& state, const std::vector<std::pair<double, double>>& points) {
  const WarmCache cache;
  if (!cache.ready()) {
    state.SkipWithError("the tiles did not reach memory");
    return;
  }
  const lumvane::TerrainCacheService& service = cache.service();
  std::size_t next = 0;
  std::int64_t found = 0;
  const common::AllocationCounter allocations;
  for (auto _ : state) {
    const auto& [lat, lon] = points[next++ % points.size()];
    // As the vehicle-state provider asks for the drone's position.
    const std::optional<double> elevation = service.getCachedElevation(lat, lon, 14);
    found += plausible(elevation) ? 1 : 0;
    benchmark::DoNotOptimize(elevation);
  }
  const std::size_t allocated = allocations.count();
  if (found != static_cast<std::int64_t>(state.iterations())) {
    state.SkipWithError("a look-up missed the cache or gave a height outside the tile's");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["allocations_per_lookup"] =
      benchmark::Counter(static_cast<double>(allocated) / static_cast<double>(state.iterations()));
}

void BM_ElevationAtDrone(benchmark::State& state) { lookUp(state, flightPath()); }
BENCHMARK(BM_ElevationAtDrone);

// Points scattered over the 4 x 4 tiles: most look-ups change tile.
void BM_GetCachedElevation(benchmark::State& state) {
  std::vector<std::pair<double, double>> points;
  for (int i = 0; i < 1024; ++i) {
    points.emplace_back(kLat - 0.03 * (i % 97) / 97.0, kLon + 0.06 * (i % 89) / 89.0);
  }
  lookUp(state, points);
}
BENCHMARK(BM_GetCachedElevation);

// The baseline: the read inside the tile alone, at the flight path's own positions in its tile,
// projected ahead.
void BM_ReadInTile(benchmark::State& state) {
  const hovrin::TileCoordinates origin = hovrin::tileXYZ(14, kLat, kLon);
  const auto tile =
      hovrin::TileData::fromGrid(kSamples, syntheticHeights(origin.x, origin.y)).value();
  std::vector<hovrin::TileFraction> fractions;
  for (const auto& [lat, lon] : flightPath()) {
    fractions.push_back(hovrin::tileFrac(origin.x, origin.y, lat, lon));
    fractions.back().x = std::fmod(fractions.back().x, 1.0);
    fractions.back().y = std::fmod(fractions.back().y, 1.0);
  }
  std::size_t next = 0;
  std::int64_t found = 0;
  for (auto _ : state) {
    const hovrin::TileFraction& at = fractions[next++ % fractions.size()];
    const hovrin::HeightLookup lookup = tile.heightAtFrac(at.x, at.y);
    found += lookup.valid && plausible(lookup.height) ? 1 : 0;
    benchmark::DoNotOptimize(lookup);
  }
  if (found != static_cast<std::int64_t>(state.iterations())) {
    state.SkipWithError("a read gave a height outside the tile's");
  }
}
BENCHMARK(BM_ReadInTile);

void BM_PrefetchTenKmSquare(benchmark::State& state) {
  lumvane::testing::LoopbackHttpServer server(true);
  server.setHandler([](const std::string& path) {
    const std::size_t file = path.rfind('/');
    const std::size_t row = path.rfind('/', file - 1);
    const std::int64_t x = std::stoll(path.substr(file + 1));
    const std::int64_t y = std::stoll(path.substr(row + 1, file - row - 1));
    return lumvane::testing::LoopbackReply{200, syntheticTile(x, y)};
  });
  std::int64_t tiles = 0;
  for (auto _ : state) {
    lumvane::TerrainCacheService service("", loopbackStore(server.origin()), trustLoopback());
    auto prefetch =
        service.prefetchBounds(kLat, kLon, kLat - kLatSpan, kLon + kLonSpan,
                               std::make_shared<lumvane::DownloadCancellationToken>(), {});
    lumvane::testing::spinUntil([&] { return prefetch.done(); }, std::chrono::seconds(60));
    if (!prefetch.done()) {
      state.SkipWithError("prefetch did not finish");
      return;
    }
    const lumvane::TerrainPrefetchResult result = prefetch.takeResult();
    if (result.fetched != result.total) {
      state.SkipWithError("a tile failed");
      return;
    }
    tiles += result.fetched;
  }
  state.counters["tiles_per_second"] =
      benchmark::Counter(static_cast<double>(tiles), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PrefetchTenKmSquare)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const QCoreApplication app(argc, argv);
  common::initLogger("");
  return bench::runBenchmarks(argc, argv, [](const bench::RatioReporter& runs) {
    std::printf("\nterrain elevation look-ups:\n");
    runs.printRatio("station's call (flight path) over the read in a tile", kAtDrone, kReadInTile);
    runs.printRatio("scattered look-ups over the read in a tile", kScattered, kReadInTile);
    runs.goals().check("station's call", runs.time(kAtDrone), bench::Bound::below, kGoalNs, " ns");
    runs.goals().check("station's call, allocations per look-up",
                       runs.counter(kAtDrone, "allocations_per_lookup"), bench::Bound::atMost, 0);
  });
}
