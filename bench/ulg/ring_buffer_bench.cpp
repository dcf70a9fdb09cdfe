// Recording into the flight-log ring buffer: throughput once the buffer is full (every push
// evicts), against the bare cost of owning a copy of the payload, and the heap used per MiB of
// payload held.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "ulg/ulg_logger.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t kMiB = 1048576;
constexpr std::int64_t kBudget = 64 * kMiB;

std::size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

ulg::UlgLogger fullLogger(std::size_t payloadSize) {
  ulg::UlgLogger logger(std::make_shared<const ulg::TopicRegistry>(),
                        ulg::makeLogEntryBuffer(kBudget), [] { return std::int64_t{0}; });
  const Bytes payload(payloadSize, 0x5A);
  const auto cost = static_cast<std::int64_t>(payloadSize) + 15;
  for (std::int64_t stamp = 0; logger.usedBytes() + cost <= kBudget; ++stamp) {
    logger.record(1, payload, stamp);
  }
  return logger;
}

void BM_RecordEvicting(benchmark::State& state) {
  const auto payloadSize = static_cast<std::size_t>(state.range(0));
  ulg::UlgLogger logger = fullLogger(payloadSize);
  const Bytes payload(payloadSize, 0xA5);
  std::int64_t stamp = 0;
  for (auto _ : state) {
    logger.record(2, payload, ++stamp);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RecordEvicting)->Arg(8)->Arg(64)->Arg(512)->Arg(1400);

// The floor: one owned copy of the payload per message in a bounded queue.
void BM_BaselineOwnedCopy(benchmark::State& state) {
  const auto payloadSize = static_cast<std::size_t>(state.range(0));
  const Bytes payload(payloadSize, 0xA5);
  std::deque<Bytes> queue;
  const std::size_t kept = static_cast<std::size_t>(kBudget) / (payloadSize + 15);
  for (auto _ : state) {
    queue.emplace_back(payload);
    if (queue.size() > kept) {
      queue.pop_front();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaselineOwnedCopy)->Arg(8)->Arg(64)->Arg(512)->Arg(1400);

// Heap held by a full 64 MiB buffer, per MiB of payload and per MiB of budget.
void BM_MemoryOfAFullBuffer(benchmark::State& state) {
  const auto payloadSize = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    malloc_trim(0);
    const std::size_t before = heapInUse();
    const ulg::UlgLogger logger = fullLogger(payloadSize);
    const double heap = static_cast<double>(heapInUse() - before);
    const double payloadMiB =
        static_cast<double>(logger.entryCount() * payloadSize) / static_cast<double>(kMiB);
    state.counters["heap_MiB_per_payload_MiB"] = heap / static_cast<double>(kMiB) / payloadMiB;
    state.counters["heap_MiB_per_budget_MiB"] = heap / static_cast<double>(kBudget);
    state.counters["entries"] = static_cast<double>(logger.entryCount());
  }
}
BENCHMARK(BM_MemoryOfAFullBuffer)
    ->Arg(8)
    ->Arg(64)
    ->Arg(512)
    ->Arg(1400)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Each recording run's time against the baseline of equal size.
void printRatios(const bench::RatioReporter& runs) {
  for (const char* size : {"8", "64", "512", "1400"}) {
    const auto recorded = runs.time(std::string("BM_RecordEvicting/") + size);
    const auto baseline = runs.time(std::string("BM_BaselineOwnedCopy/") + size);
    if (recorded && baseline && *baseline > 0) {
      std::printf("record vs owned copy, %s-byte payload: %.2fx\n", size, *recorded / *baseline);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter(printRatios);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
