#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// The console reporter, keeping every run that finished without error by benchmark name; after
// the usual table it hands them to a summary that prints how the runs compare. With repetitions,
// a name keeps the median of its repetitions rather than the last one, so one disturbed
// repetition does not decide a ratio. A run that failed its own check (SkipWithError) is listed
// again at the end and fails the program.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  using Summary = std::function<void(const RatioReporter&)>;

  explicit RatioReporter(Summary summary) : summary_(std::move(summary)) {}

  void ReportRuns(const std::vector<Run>& reports) override {
    for (const Run& run : reports) {
      if (run.error_occurred) {
        failures_.push_back(run.benchmark_name() + ": " + run.error_message);
      } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        runs_.insert_or_assign(run.run_name.str(), run);
        medians_.insert(run.run_name.str());
      } else if (run.run_type == Run::RT_Iteration && !medians_.contains(run.benchmark_name())) {
        runs_.insert_or_assign(run.benchmark_name(), run);
      }
    }
    ConsoleReporter::ReportRuns(reports);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    summary_(*this);
    for (const std::string& failure : failures_) {
      std::fprintf(stderr, "FAILED %s\n", failure.c_str());
    }
  }

  [[nodiscard]] const std::map<std::string, Run>& runs() const { return runs_; }
  [[nodiscard]] bool failed() const { return !failures_.empty(); }

  // The adjusted real time per iteration of `name`, if it ran.
  [[nodiscard]] std::optional<double> time(const std::string& name) const {
    const auto found = runs_.find(name);
    if (found == runs_.end()) {
      return std::nullopt;
    }
    return found->second.GetAdjustedRealTime();
  }

  // A user counter of `name`'s run, if it ran and set it.
  [[nodiscard]] std::optional<double> counter(const std::string& name,
                                              const std::string& key) const {
    const auto found = runs_.find(name);
    if (found == runs_.end()) {
      return std::nullopt;
    }
    const auto value = found->second.counters.find(key);
    if (value == found->second.counters.end()) {
      return std::nullopt;
    }
    return value->second.value;
  }

  // Prints `measured`'s time over `baseline`'s (or the inverse, as a throughput ratio) when both
  // ran; an iteration of `measured` may do the work of `measuredItems` of the baseline's. With a
  // `goal`, also whether the ratio meets it: a throughput ratio at least the goal, a time ratio at
  // most.
  void printRatio(const std::string& label, const std::string& measured,
                  const std::string& baseline, bool asThroughput = false,
                  std::size_t measuredItems = 1, std::optional<double> goal = std::nullopt) const {
    const auto a = runs_.find(measured);
    const auto b = runs_.find(baseline);
    if (a == runs_.end() || b == runs_.end()) {
      return;
    }
    // In seconds, whatever unit each run reports in.
    const double timeA = a->second.GetAdjustedRealTime() /
                         benchmark::GetTimeUnitMultiplier(a->second.time_unit) /
                         static_cast<double>(measuredItems);
    const double timeB =
        b->second.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(b->second.time_unit);
    if (timeA <= 0 || timeB <= 0) {
      return;
    }
    const double ratio = asThroughput ? timeB / timeA : timeA / timeB;
    std::printf("  %-44s %8.2f%s  (%.0f per second)", label.c_str(), ratio, asThroughput ? "" : "x",
                1 / timeA);
    if (goal) {
      const bool met = asThroughput ? ratio >= *goal : ratio <= *goal;
      std::printf(", goal %s %.2g: %s", asThroughput ? ">=" : "<=", *goal, met ? "met" : "MISSED");
    }
    std::printf("\n");
  }

 private:
  Summary summary_;
  std::map<std::string, Run> runs_;
  std::set<std::string> medians_;
  std::vector<std::string> failures_;
};

// Runs the registered benchmarks with `summary` after the table; the program's exit status: 1
// when a benchmark failed its check or none ran.
inline int runBenchmarks(int& argc, char** argv, RatioReporter::Summary summary) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(std::move(summary));
  const std::size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return ran == 0 || reporter.failed() ? 1 : 0;
}

}  // namespace bench
