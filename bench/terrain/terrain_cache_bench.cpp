// Elevation look-ups from the memory cache, and prefetch of a 10 km square from a loopback
// HTTPS tile server, in tiles per second.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "common/logger/logger.h"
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

QByteArray syntheticTile(std::int64_t x, std::int64_t y) {
  std::vector<float> heights(static_cast<std::size_t>(kSamples * kSamples));
  for (std::size_t i = 0; i < heights.size(); ++i) {
    heights[i] = static_cast<float>(
        400.0 + std::sin(static_cast<double>(i + static_cast<std::size_t>(x + y))) * 50.0);
  }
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

void BM_GetCachedElevation(benchmark::State& state) {
  // Tiles reach memory through a warm-up from disk, as at start-up.
  const QTemporaryDir dir;
  const hovrin::TileCoordinates origin = hovrin::tileXYZ(14, kLat, kLon);
  for (std::int64_t dx = 0; dx < 4; ++dx) {
    for (std::int64_t dy = 0; dy < 4; ++dy) {
      QFile file(
          QDir(dir.path())
              .filePath(QStringLiteral("14_%1_%2.bin").arg(origin.x + dx).arg(origin.y + dy)));
      if (!file.open(QIODevice::WriteOnly)) {
        state.SkipWithError("cannot write tiles");
        return;
      }
      file.write(syntheticTile(origin.x + dx, origin.y + dy));
    }
  }
  lumvane::TerrainCacheService service(dir.path().toStdString(), hovrin::StoreConfig{});
  auto warmup = service.warmupBounds(14, kLat, kLon, kLat - 0.04, kLon + 0.08);
  lumvane::testing::spinUntil([&] { return warmup.done(); });

  std::vector<std::pair<double, double>> points;
  for (int i = 0; i < 1024; ++i) {
    points.emplace_back(kLat - 0.03 * (i % 97) / 97.0, kLon + 0.06 * (i % 89) / 89.0);
  }
  std::size_t next = 0;
  std::int64_t found = 0;
  for (auto _ : state) {
    const auto& [lat, lon] = points[next++ % points.size()];
    const std::optional<double> elevation = service.getCachedElevation(lat, lon);
    found += elevation ? 1 : 0;
    benchmark::DoNotOptimize(elevation);
  }
  if (found != static_cast<std::int64_t>(state.iterations())) {
    state.SkipWithError("a look-up missed the cache");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_GetCachedElevation);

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
  return bench::runBenchmarks(argc, argv, [](const bench::RatioReporter&) {});
}
