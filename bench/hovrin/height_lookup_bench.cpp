// Height lookups in an elevation tile: the guarded lookup against a bare four-sample bilinear
// read, and the heap allocations per lookup (expected 0).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "common/testing/allocation_counter.h"
#include "hovrin/tile_data.h"

namespace {

// Samples along one side. 257 samples span 256 cells, so a fraction is scaled by 256 and the last
// index is 256.
constexpr std::int64_t kSide = 257;

hovrin::TileData makeTile() {
  std::vector<float> heights(static_cast<std::size_t>(kSide * kSide));
  // The sine keeps each sample within 350 and 450, the range BM_HeightAtFrac checks against.
  for (std::size_t k = 0; k < heights.size(); ++k) {
    heights[k] = static_cast<float>(400.0 + 50.0 * std::sin(static_cast<double>(k) * 0.001));
  }
  return *hovrin::TileData::fromGrid(kSide, std::move(heights));
}

std::vector<std::pair<double, double>> fractions() {
  // The fixed seed gives both benchmarks the same points. The distribution is half-open, so a
  // fraction stays below 1, which the unguarded read relies on.
  std::mt19937_64 random(42);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::pair<double, double>> out(4096);
  for (auto& f : out) {
    f = {unit(random), unit(random)};
  }
  return out;
}

void BM_HeightAtFrac(benchmark::State& state) {
  const hovrin::TileData tile = makeTile();
  const auto points = fractions();
  std::size_t next = 0;
  // Created after the tile and the points, so building them stays out of the count.
  const common::AllocationCounter allocations;
  std::int64_t plausible = 0;
  for (auto _ : state) {
    // The list holds 4096 points, a power of two, so the mask wraps the index: 4095 is followed by
    // 0.
    const auto& [fx, fy] = points[next++ & 4095];
    const auto height = tile.heightAtFrac(fx, fy);
    // The tile's heights lie within 350 and 450.
    plausible += height.valid && height.height >= 350 && height.height <= 450 ? 1 : 0;
    benchmark::DoNotOptimize(height);
  }
  if (plausible != static_cast<std::int64_t>(state.iterations())) {
    state.SkipWithError("a look-up gave a height outside the tile's");
  }
  state.counters["allocations_per_lookup"] = benchmark::Counter(
      static_cast<double>(allocations.count()) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_HeightAtFrac);

// The floor: the same four samples and formula with no guard.
void BM_BaselineBilinear(benchmark::State& state) {
  const hovrin::TileData tile = makeTile();
  const auto points = fractions();
  std::size_t next = 0;
  const double d = static_cast<double>(kSide - 1);
  for (auto _ : state) {
    const auto& [fx, fy] = points[next++ & 4095];
    const double x = fx * d;
    const double y = fy * d;
    // Truncation is floor here because x is not negative. With fx = 0.3, x is 76.8, i is 76 and tx
    // is 0.8. As fx is below 1, i is at most 255 and i + 1 is still a sample.
    const auto i = static_cast<std::int64_t>(x);
    const auto j = static_cast<std::int64_t>(y);
    const double tx = x - static_cast<double>(i);
    const double ty = y - static_cast<double>(j);
    const double h = (1 - ty) * (tile.height(i, j) * (1 - tx) + tile.height(i + 1, j) * tx) +
                     ty * ((1 - tx) * tile.height(i, j + 1) + tx * tile.height(i + 1, j + 1));
    // Keeps the compiler from dropping a result that nothing else reads.
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_BaselineBilinear);

void printRatio(const bench::RatioReporter& runs) {
  const auto guarded = runs.time("BM_HeightAtFrac");
  const auto bare = runs.time("BM_BaselineBilinear");
  if (guarded && bare && *bare > 0) {
    std::printf("heightAtFrac vs bare bilinear read: %.2fx\n", *guarded / *bare);
  }
  // With a limit of 0, a single allocation in the whole run misses the goal.
  runs.goals().check("heap allocations per lookup",
                     runs.counter("BM_HeightAtFrac", "allocations_per_lookup"),
                     bench::Bound::atMost, 0);
}

}  // namespace

int main(int argc, char** argv) { return bench::runBenchmarks(argc, argv, printRatio); }
