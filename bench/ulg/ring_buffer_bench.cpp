// Recording into the flight-log ring buffer: throughput once the buffer is full (every push
// evicts), against the bare cost of owning a copy of the payload; the heap used per MiB of budget;
// and building the file in memory against streaming the same file to a sink.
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

ulg::UlgLogger fullLogger(std::size_t payloadSize, std::int64_t budget = kBudget) {
  ulg::UlgLogger logger(std::make_shared<const ulg::TopicRegistry>(),
                        ulg::makeLogEntryBuffer(budget), [] { return std::int64_t{0}; });
  const Bytes payload(payloadSize, 0x5A);
  const auto cost = static_cast<std::int64_t>(payloadSize) + 15;
  for (std::int64_t stamp = 0; logger.usedBytes() + cost <= budget; ++stamp) {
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
  if (logger.usedBytes() + static_cast<std::int64_t>(payloadSize) + 15 <= kBudget) {
    state.SkipWithError("the buffer did not stay full");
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
    if (logger.entryCount() == 0) {
      state.SkipWithError("nothing was recorded");
    }
  }
}
BENCHMARK(BM_MemoryOfAFullBuffer)
    ->Arg(8)
    ->Arg(64)
    ->Arg(512)
    ->Arg(1400)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A sink that only counts, the floor of writing the file anywhere.
class CountingSink final : public ulg::ByteSink {
 public:
  common::QxErrorPtr write(std::span<const std::uint8_t> bytes) override {
    written += bytes.size();
    benchmark::DoNotOptimize(bytes.data());
    return nullptr;
  }
  std::size_t written = 0;
};

std::size_t streamedSize(const ulg::UlgLogger& logger) {
  CountingSink sink;
  static_cast<void>(logger.writeUlg(sink));
  return sink.written;
}

// The file of a full 64 MiB buffer built in memory, against the same file streamed to a sink.
void BM_BuildInMemory(benchmark::State& state) {
  const ulg::UlgLogger logger = fullLogger(static_cast<std::size_t>(state.range(0)), kBudget);
  const std::size_t expected = streamedSize(logger);
  for (auto _ : state) {
    const std::vector<std::uint8_t> file = logger.buildUlg();
    if (file.size() != expected || expected < static_cast<std::size_t>(logger.usedBytes())) {
      state.SkipWithError("the built file is not the streamed one");
      break;
    }
    benchmark::DoNotOptimize(file.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(expected));
}
BENCHMARK(BM_BuildInMemory)->Arg(8)->Arg(64)->Arg(1400)->Unit(benchmark::kMillisecond);

void BM_StreamToSink(benchmark::State& state) {
  const ulg::UlgLogger logger = fullLogger(static_cast<std::size_t>(state.range(0)), kBudget);
  for (auto _ : state) {
    CountingSink sink;
    if (logger.writeUlg(sink) != nullptr ||
        sink.written < static_cast<std::size_t>(logger.usedBytes())) {
      state.SkipWithError("the file was not written whole");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StreamToSink)->Arg(8)->Arg(64)->Arg(1400)->Unit(benchmark::kMillisecond);

void printRatios(const bench::RatioReporter& runs) {
  std::printf("\nrecord vs owned copy (time):\n");
  for (const char* size : {"8", "64", "512", "1400"}) {
    runs.printRatio(std::string(size) + "-byte payload", std::string("BM_RecordEvicting/") + size,
                    std::string("BM_BaselineOwnedCopy/") + size);
  }
  std::printf("\nbuild in memory vs stream to a sink (throughput, goal >= 0.5):\n");
  for (const char* size : {"8", "64", "1400"}) {
    runs.printRatio(std::string(size) + "-byte entries", std::string("BM_BuildInMemory/") + size,
                    std::string("BM_StreamToSink/") + size, true);
  }
  std::printf("\nheap of a full buffer / its budget (goal <= 1.05 from 8 bytes):\n");
  for (const char* size : {"8", "64", "512", "1400"}) {
    const std::string name = std::string("BM_MemoryOfAFullBuffer/") + size;
    if (const auto ratio = runs.counter(name + "/iterations:1", "heap_MiB_per_budget_MiB")) {
      std::printf("  %-44s %8.3f\n", (std::string(size) + "-byte entries").c_str(), *ratio);
    }
  }
}

}  // namespace

int main(int argc, char** argv) { return bench::runBenchmarks(argc, argv, printRatios); }
