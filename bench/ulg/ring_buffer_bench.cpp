// Recording into the flight-log ring buffer: throughput once the buffer is full (every push
// evicts), against the bare cost of owning a copy of the payload; the heap used per MiB of budget
// once full and at its peak while an empty 64 MiB buffer fills, with the longest single record
// of the fill against the fill's mean;
// and files per second of a full buffer built in memory, against the same file streamed from the
// same logger to a sink that only counts (never reading the payloads) and to a sink that copies
// into a buffer made ready beforehand (the same copies, without the fresh memory of a new file).
// Goals: a file built at least half as fast as its floor; the heap of a full buffer and its peak
// while filling at most 1.05x the budget; no record of the fill over a tenth of a 16 ms loop turn.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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

// The thread's own processor time, kernel time (page faults) included: unlike the wall clock it
// does not count the time the thread waits for a processor on a shared machine.
double threadNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// An empty 64 MiB buffer filled once: the peak heap while it fills (sampled every 1024 records)
// and the longest single record in the thread's time, which must stay far below a loop turn's
// 16 ms.
void BM_FillFromEmpty(benchmark::State& state) {
  const auto payloadSize = static_cast<std::size_t>(state.range(0));
  const Bytes payload(payloadSize, 0x5A);
  const auto cost = static_cast<std::int64_t>(payloadSize) + 15;
  for (auto _ : state) {
    malloc_trim(0);
    const std::size_t before = heapInUse();
    std::size_t peak = 0;
    double longestNs = 0;
    ulg::UlgLogger logger(std::make_shared<const ulg::TopicRegistry>(),
                          ulg::makeLogEntryBuffer(kBudget), [] { return std::int64_t{0}; });
    const double filling = threadNs();
    std::int64_t records = 0;
    for (; logger.usedBytes() + cost <= kBudget; ++records) {
      const double at = threadNs();
      logger.record(1, payload, records);
      longestNs = std::max(longestNs, threadNs() - at);
      if (records % 1024 == 0) {
        peak = std::max(peak, heapInUse() - before);
      }
    }
    const double meanNs = (threadNs() - filling) / static_cast<double>(records);
    peak = std::max(peak, heapInUse() - before);
    state.counters["peak_heap_per_budget"] =
        static_cast<double>(peak) / static_cast<double>(kBudget);
    state.counters["longest_record_ms"] = longestNs / 1e6;
    state.counters["longest_over_mean"] = longestNs / meanNs;
    state.counters["entries"] = static_cast<double>(logger.entryCount());
    if (logger.entryCount() != static_cast<std::size_t>(records) ||
        logger.usedBytes() + cost <= kBudget) {
      state.SkipWithError("the buffer was not filled without evicting");
    }
  }
}
BENCHMARK(BM_FillFromEmpty)->Arg(64)->Arg(1400)->Iterations(1)->Unit(benchmark::kMillisecond);

// A sink that only counts: the floor of producing the file's bytes, which it never reads.
class CountingSink final : public ulg::ByteSink {
 public:
  common::QxErrorPtr write(std::span<const std::uint8_t> bytes) override {
    written += bytes.size();
    benchmark::DoNotOptimize(bytes.data());
    return nullptr;
  }
  std::size_t written = 0;
};

// A sink that copies into a buffer sized and touched once before the run: the floor of putting
// the file in memory, without the fresh memory a file of its own takes.
class CopyingSink final : public ulg::ByteSink {
 public:
  explicit CopyingSink(std::vector<std::uint8_t>& buffer) : buffer_(buffer) {}
  common::QxErrorPtr write(std::span<const std::uint8_t> bytes) override {
    if (bytes.size() > buffer_.size() - written) {
      return common::InternalError::create("the buffer is full");
    }
    std::memcpy(buffer_.data() + written, bytes.data(), bytes.size());
    written += bytes.size();
    return nullptr;
  }
  std::size_t written = 0;

 private:
  std::vector<std::uint8_t>& buffer_;
};

long minorPageFaults() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// One full logger at a time, shared by the runs of one entry size so that all read the same
// ring; the runs are registered size by size.
struct FullLogger {
  explicit FullLogger(std::size_t size) : payloadSize(size), logger(fullLogger(size)) {
    CountingSink sink;
    if (logger.writeUlg(sink) == nullptr) {
      fileSize = sink.written;
    }
  }
  std::size_t payloadSize;
  ulg::UlgLogger logger;
  std::size_t fileSize = 0;
};

const FullLogger& fullLoggerOf(std::size_t payloadSize) {
  static std::unique_ptr<FullLogger> current;
  if (!current || current->payloadSize != payloadSize) {
    current.reset();
    current = std::make_unique<FullLogger>(payloadSize);
  }
  return *current;
}

// A file of the logger's size, which holds at least every entry's cost in bytes.
bool isWholeFile(const FullLogger& full, std::size_t size) {
  return size == full.fileSize && size >= static_cast<std::size_t>(full.logger.usedBytes());
}

// Every run counts whole files, so the ratios of their rates are ratios of files per second.
void countFiles(benchmark::State& state, const FullLogger& full) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(full.fileSize));
}

// The file of a full 64 MiB buffer built in memory.
void BM_BuildInMemory(benchmark::State& state) {
  const FullLogger& full = fullLoggerOf(static_cast<std::size_t>(state.range(0)));
  const long faultsBefore = minorPageFaults();
  for (auto _ : state) {
    const std::vector<std::uint8_t> file = full.logger.buildUlg();
    if (!isWholeFile(full, file.size())) {
      state.SkipWithError("the built file is not the streamed one");
      break;
    }
    benchmark::DoNotOptimize(file.data());
  }
  state.counters["page_faults_per_file"] = static_cast<double>(minorPageFaults() - faultsBefore) /
                                           static_cast<double>(state.iterations());
  countFiles(state, full);
}

// The same file streamed to a sink that only counts.
void BM_StreamToSink(benchmark::State& state) {
  const FullLogger& full = fullLoggerOf(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    CountingSink sink;
    if (full.logger.writeUlg(sink) != nullptr || !isWholeFile(full, sink.written)) {
      state.SkipWithError("the file was not written whole");
      break;
    }
  }
  countFiles(state, full);
}

// The same file streamed into memory that is already there.
void BM_StreamToBuffer(benchmark::State& state) {
  const FullLogger& full = fullLoggerOf(static_cast<std::size_t>(state.range(0)));
  std::vector<std::uint8_t> buffer(full.fileSize);
  for (auto _ : state) {
    CopyingSink sink(buffer);
    if (full.logger.writeUlg(sink) != nullptr || !isWholeFile(full, sink.written)) {
      state.SkipWithError("the file was not written whole");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  if (buffer != full.logger.buildUlg()) {
    state.SkipWithError("the streamed file is not the built one");
  }
  countFiles(state, full);
}

constexpr std::array<int, 3> kFileEntrySizes = {8, 64, 1400};

[[maybe_unused]] const bool kFileRunsRegistered = [] {
  for (const int size : kFileEntrySizes) {
    for (const auto& [name, run] : {std::pair{"BM_BuildInMemory", &BM_BuildInMemory},
                                    std::pair{"BM_StreamToSink", &BM_StreamToSink},
                                    std::pair{"BM_StreamToBuffer", &BM_StreamToBuffer}}) {
      benchmark::RegisterBenchmark(name, run)->Arg(size)->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

void printRatios(const bench::RatioReporter& runs) {
  std::printf("\nrecord vs owned copy (time):\n");
  for (const char* size : {"8", "64", "512", "1400"}) {
    runs.printRatio(std::string(size) + "-byte payload", std::string("BM_RecordEvicting/") + size,
                    std::string("BM_BaselineOwnedCopy/") + size);
  }
  std::printf("\nfiles built in memory vs streamed to a counting sink (throughput):\n");
  for (const int size : kFileEntrySizes) {
    const std::string arg = "/" + std::to_string(size);
    runs.printRatio(std::to_string(size) + "-byte entries", "BM_BuildInMemory" + arg,
                    "BM_StreamToSink" + arg, true);
  }
  std::printf("\nfiles built in memory vs streamed into a ready buffer (throughput):\n");
  for (const int size : kFileEntrySizes) {
    const std::string arg = "/" + std::to_string(size);
    runs.printRatio(std::to_string(size) + "-byte entries", "BM_BuildInMemory" + arg,
                    "BM_StreamToBuffer" + arg, true);
  }
  // Against the floor that does the same work: the counting sink is the floor of the framing
  // and the walk over the entries, which is what a file of small entries costs. It never touches
  // a payload, so with 1,400-byte entries it leaves out the copy of 64 MiB that is nearly all of
  // the file's work (a bare copy into ready memory alone runs at a fraction of it); there the
  // floor is the ready buffer, which makes the same copies. In CPU time, which leaves out the
  // time a run waited for a processor on a shared machine.
  std::printf("\nfiles built in memory / their floor (throughput, CPU time):\n");
  for (const int size : kFileEntrySizes) {
    const std::string arg = "/" + std::to_string(size);
    const std::string floor = size >= 1400 ? "BM_StreamToBuffer" : "BM_StreamToSink";
    const auto built = runs.cpuTime("BM_BuildInMemory" + arg);
    const auto floorTime = runs.cpuTime(floor + arg);
    runs.goals().check(std::to_string(size) + "-byte entries, against " + floor,
                       built && floorTime && *built > 0 ? std::optional<double>(*floorTime / *built)
                                                        : std::nullopt,
                       bench::Bound::atLeast, 0.5);
  }
  std::printf("\nfilling an empty 64 MiB buffer:\n");
  for (const char* size : {"64", "1400"}) {
    const std::string name = std::string("BM_FillFromEmpty/") + size + "/iterations:1";
    const std::string label = std::string(size) + "-byte entries";
    runs.goals().check(label + ", peak heap / budget", runs.counter(name, "peak_heap_per_budget"),
                       bench::Bound::atMost, 1.05, "x");
    // A tenth of a loop turn: far below the 16 ms a record must never come near.
    runs.goals().check(label + ", longest record", runs.counter(name, "longest_record_ms"),
                       bench::Bound::below, 1.6, " ms");
    if (const auto ratio = runs.counter(name, "longest_over_mean")) {
      std::printf("  %-52s %10.0fx the mean record\n", label.c_str(), *ratio);
    }
  }
  std::printf("\nheap of a full buffer / its budget:\n");
  for (const char* size : {"8", "64", "512", "1400"}) {
    const std::string name = std::string("BM_MemoryOfAFullBuffer/") + size;
    runs.goals().check(std::string(size) + "-byte entries",
                       runs.counter(name + "/iterations:1", "heap_MiB_per_budget_MiB"),
                       bench::Bound::atMost, 1.05, "x");
  }
}

}  // namespace

int main(int argc, char** argv) { return bench::runBenchmarks(argc, argv, printRatios); }
