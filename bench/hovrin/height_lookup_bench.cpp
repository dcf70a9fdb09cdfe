// Height lookups in an elevation tile: the guarded lookup against a bare four-sample bilinear
// read, and the heap allocations per lookup (expected 0).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "hovrin/tile_data.h"

namespace {

std::atomic<std::size_t> allocations{0};

constexpr std::int64_t kSide = 257;

hovrin::TileData makeTile() {
  std::vector<float> heights(static_cast<std::size_t>(kSide * kSide));
  for (std::size_t k = 0; k < heights.size(); ++k) {
    heights[k] = static_cast<float>(400.0 + 50.0 * std::sin(static_cast<double>(k) * 0.001));
  }
  return *hovrin::TileData::fromGrid(kSide, std::move(heights));
}

std::vector<std::pair<double, double>> fractions() {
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
  const std::size_t allocationsBefore = allocations.load();
  for (auto _ : state) {
    const auto& [fx, fy] = points[next++ & 4095];
    benchmark::DoNotOptimize(tile.heightAtFrac(fx, fy));
  }
  state.counters["allocations_per_lookup"] =
      benchmark::Counter(static_cast<double>(allocations.load() - allocationsBefore) /
                         static_cast<double>(state.iterations()));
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
    const auto i = static_cast<std::int64_t>(x);
    const auto j = static_cast<std::int64_t>(y);
    const double tx = x - static_cast<double>(i);
    const double ty = y - static_cast<double>(j);
    const double h = (1 - ty) * (tile.height(i, j) * (1 - tx) + tile.height(i + 1, j) * tx) +
                     ty * ((1 - tx) * tile.height(i, j + 1) + tx * tile.height(i + 1, j + 1));
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_BaselineBilinear);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (times_.contains("BM_HeightAtFrac") && times_["BM_BaselineBilinear"] > 0) {
      std::printf("heightAtFrac vs bare bilinear read: %.2fx\n",
                  times_["BM_HeightAtFrac"] / times_["BM_BaselineBilinear"]);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
