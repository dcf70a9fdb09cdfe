// Exporting a full 64 MiB flight log to a file, against writing the same bytes to a file with one
// call (both flushed to disk); the longest turn the loop spends in an export's work, which is
// built on a thread of its own, against the export's whole time; and the process's peak resident
// memory while the export runs, over the buffer's budget.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "common/async/fake_scheduler.h"
#include "common/async/stream.h"
#include "common/logger/logger.h"
#include "lumvane/flight_log/ulg_log_service.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t kBufferMb = 64;
constexpr std::int64_t kBudget = kBufferMb * lumvane::UlgLogService::kBytesPerMegabyte;
// The wall clock stands still, so every export writes the same bytes under the same name.
constexpr std::int64_t kNowUs = 1'700'000'000'000'000;

// A kibibyte figure of /proc/self/status ("VmRSS", "VmHWM").
double statusMiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key + ":")) {
      return std::stod(line.substr(key.size() + 1)) / 1024.0;
    }
  }
  return 0;
}

// The calling thread's processor time in milliseconds, kernel time included.
double threadMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Lets the peak resident memory start again from the current one.
bool resetPeakMemory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

// A recorder filled to its budget through its streams with telemetry-sized messages of several
// ids, and the folder it exports into.
class FullRecorder {
 public:
  FullRecorder() : residentBefore_(statusMiB("VmRSS")) {
    common::initLogger("");
    common::setLoggerLevel(common::LogLevel::severe);
    const QString folder = dir_.path();
    service_.emplace(kBufferMb, lumvane::UlgLogServiceOptions{[folder] { return folder; },
                                                              [folder] { return folder; },
                                                              [] { return kNowUs; }});
    common::StreamController<common::MessageInfo> incoming;
    common::StreamController<common::MessageInfo> outgoing;
    service_->start(incoming.stream(), outgoing.stream());
    const int ids[] = {1, 2, 5, 7, 10, 11, 20, 244};
    for (std::size_t i = 0; service_->usedBytes() + 215 <= kBudget; ++i) {
      const std::size_t size = 40 + (i * 37) % 160;
      common::MessageInfo info(ids[i % 8], static_cast<std::int64_t>(size),
                               common::SharedBytes(Bytes(size, static_cast<std::uint8_t>(i))));
      (i % 4 == 0 ? outgoing : incoming).add(std::move(info));
      if (i % 4096 == 0) {
        scheduler_.runUntilIdle();
      }
    }
    scheduler_.runUntilIdle();
    service_->stop();
    entries_ = service_->entryCount();
  }

  lumvane::UlgLogService& service() { return *service_; }
  [[nodiscard]] QString folder() const { return dir_.path(); }
  [[nodiscard]] std::size_t entries() const { return entries_; }
  // Resident memory before the buffer was filled, in MiB.
  [[nodiscard]] double residentBefore() const { return residentBefore_; }
  // The longest loop turn of the exports so far, in milliseconds of the wall clock and of the
  // loop thread's own processor time (which leaves out waiting for a processor).
  [[nodiscard]] double longestTurnMs() const { return longestTurnMs_; }
  [[nodiscard]] double longestOwnTurnMs() const { return longestOwnTurnMs_; }

  // Exports once; the file's path, or nothing on failure. Keeps the longest stretch the loop
  // spent in the export's work: the call itself, then each turn until it is done.
  std::optional<QString> exportOnce() {
    using Clock = std::chrono::steady_clock;
    const auto millisecondsSince = [](Clock::time_point from) {
      return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
    };
    const Clock::time_point called = Clock::now();
    double threadAt = threadMs();
    auto task = service_->exportToFile();
    double longest = millisecondsSince(called);
    double longestOwn = threadMs() - threadAt;
    const Clock::time_point deadline = called + std::chrono::seconds(60);
    while (!task.done() && Clock::now() < deadline) {
      std::this_thread::yield();
      const Clock::time_point turn = Clock::now();
      threadAt = threadMs();
      scheduler_.runUntilIdle();
      longest = std::max(longest, millisecondsSince(turn));
      longestOwn = std::max(longestOwn, threadMs() - threadAt);
    }
    longestTurnMs_ = std::max(longestTurnMs_, longest);
    longestOwnTurnMs_ = std::max(longestOwnTurnMs_, longestOwn);
    if (!task.done()) {
      return std::nullopt;
    }
    auto result = task.takeResult();
    return result.ok() ? std::optional<QString>(result.value()) : std::nullopt;
  }

 private:
  double residentBefore_;
  double longestTurnMs_ = 0;
  double longestOwnTurnMs_ = 0;
  common::FakeScheduler scheduler_;
  QTemporaryDir dir_;
  std::optional<lumvane::UlgLogService> service_;
  std::size_t entries_ = 0;
};

FullRecorder& recorder() {
  static FullRecorder full;
  return full;
}

// The file an export must write, built in memory once; released before memory is measured.
std::optional<Bytes>& expectedFile() {
  static std::optional<Bytes> file = recorder().service().buildUlg();
  return file;
}

bool fileHolds(const QString& path, const Bytes& expected) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() != static_cast<qint64>(expected.size())) {
    return false;
  }
  const QByteArray data = file.readAll();
  return std::memcmp(data.constData(), expected.data(), expected.size()) == 0;
}

void BM_ExportToFile(benchmark::State& state) {
  FullRecorder& full = recorder();
  const Bytes& expected = *expectedFile();
  if (expected.size() < static_cast<std::size_t>(kBudget) * 99 / 100) {
    state.SkipWithError("the buffer was not full");
    return;
  }
  std::optional<QString> path;
  for (auto _ : state) {
    path = full.exportOnce();
    if (!path) {
      state.SkipWithError("the export failed");
      return;
    }
  }
  if (!fileHolds(*path, expected) || full.service().entryCount() != full.entries()) {
    state.SkipWithError("the exported file is not the buffer's");
    return;
  }
  state.counters["entries"] = static_cast<double>(full.entries());
  state.counters["longest_turn_ms"] = full.longestTurnMs();
  state.counters["longest_own_turn_ms"] = full.longestOwnTurnMs();
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(expected.size()));
}
BENCHMARK(BM_ExportToFile)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same bytes, already in memory, written with one call and flushed to disk.
void BM_BareWrite(benchmark::State& state) {
  const Bytes& bytes = *expectedFile();
  const std::string path = QDir(recorder().folder()).filePath("bare.ulg").toStdString();
  for (auto _ : state) {
    // A new file each time, as the export makes one.
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    const bool written =
        fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
        ::fsync(fd) == 0;
    if (fd >= 0) {
      ::close(fd);
    }
    if (!written) {
      state.SkipWithError("the bare write failed");
      return;
    }
  }
  if (!fileHolds(QString::fromStdString(path), bytes)) {
    state.SkipWithError("the bare file is not the buffer's");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_BareWrite)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peak resident memory of the process during one export, less what it held before the buffer was
// filled, over the budget: the buffer itself plus whatever the export adds.
void BM_PeakMemoryOfExport(benchmark::State& state) {
  FullRecorder& full = recorder();
  const double before = full.residentBefore();
  expectedFile().reset();
  for (auto _ : state) {
    const double held = statusMiB("VmRSS");
    if (!resetPeakMemory()) {
      state.SkipWithError("the peak resident memory cannot be reset");
      return;
    }
    const std::optional<QString> path = full.exportOnce();
    const double peak = statusMiB("VmHWM");
    if (!path || QFile(*path).size() < kBudget * 99 / 100) {
      state.SkipWithError("the export did not write the full buffer");
      return;
    }
    const double budget = static_cast<double>(kBudget) / 1048576.0;
    state.counters["held_over_budget"] = (held - before) / budget;
    state.counters["peak_over_budget"] = (peak - before) / budget;
    state.counters["added_over_budget"] = (peak - held) / budget;
  }
}
BENCHMARK(BM_PeakMemoryOfExport)->Iterations(1)->Unit(benchmark::kMillisecond);

void printRatios(const bench::RatioReporter& runs) {
  std::printf("\n64 MiB export vs bare write of the same bytes (time):\n");
  const std::string exportRun = "BM_ExportToFile/iterations:8/real_time";
  runs.printRatio("export to file", exportRun, "BM_BareWrite/iterations:8/real_time", false, 1,
                  2.0);
  const auto turn = runs.counter(exportRun, "longest_turn_ms");
  std::printf("\nthe export's loop turns:\n");
  runs.goals().check("longest loop turn of an export", turn, bench::Bound::below, 16, " ms");
  if (turn) {
    std::printf("  of it the loop thread's own time: %.3f ms\n",
                runs.counter(exportRun, "longest_own_turn_ms").value_or(0));
    const auto whole = runs.runs().find(exportRun);
    if (whole != runs.runs().end()) {
      const double seconds = whole->second.GetAdjustedRealTime() /
                             benchmark::GetTimeUnitMultiplier(whole->second.time_unit);
      std::printf("longest loop turn / the export's whole time: %.4f\n", *turn / 1e3 / seconds);
    }
  }
  const std::string memory = "BM_PeakMemoryOfExport/iterations:1";
  std::printf("\nmemory during the export:\n");
  const auto peak = runs.counter(memory, "peak_over_budget");
  runs.goals().check("peak memory during the export / buffer budget", peak, bench::Bound::atMost,
                     1.10, "x");
  if (peak) {
    std::printf("  memory the export adds / buffer budget: %.3f\n",
                runs.counter(memory, "added_over_budget").value_or(0));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The export's result comes back to the loop through the application's event queue.
  const QCoreApplication app(argc, argv);
  return bench::runBenchmarks(argc, argv, printRatios);
}
