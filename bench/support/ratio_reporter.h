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

#include "bench/support/goals.h"

namespace bench {

// The console reporter, keeping every run that finished without error by benchmark name; after
// the usual table it hands them to a summary that prints how the runs compare. With repetitions,
// a name keeps the median of its repetitions rather than the last one, so one disturbed
// repetition does not decide a ratio. A run that failed its own check (SkipWithError) is listed
// again at the end and fails the program; so does a goal that the summary checks and misses.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  using Summary = std::function<void(const RatioReporter&)>;

  RatioReporter(Summary summary, Goals& goals) : summary_(std::move(summary)), goals_(&goals) {}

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
    goals_->printVerdict();
    for (const std::string& failure : failures_) {
      std::fprintf(stderr, "FAILED %s\n", failure.c_str());
    }
  }

  [[nodiscard]] const std::map<std::string, Run>& runs() const { return runs_; }
  [[nodiscard]] bool failed() const { return !failures_.empty(); }

  // Where the summary checks its goals; they belong to the program, not to the reporter, which
  // only reads the runs.
  [[nodiscard]] Goals& goals() const { return *goals_; }

  // The adjusted real time per iteration of `name`, if it ran.
  [[nodiscard]] std::optional<double> time(const std::string& name) const {
    const auto found = runs_.find(name);
    if (found == runs_.end()) {
      return std::nullopt;
    }
    return found->second.GetAdjustedRealTime();
  }

  // The adjusted CPU time per iteration of `name`, if it ran: on a shared machine the time the
  // benchmark was descheduled would otherwise count as its own.
  [[nodiscard]] std::optional<double> cpuTime(const std::string& name) const {
    const auto found = runs_.find(name);
    if (found == runs_.end()) {
      return std::nullopt;
    }
    return found->second.GetAdjustedCPUTime();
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

  // `measured`'s time over `baseline`'s (or the inverse, as a throughput ratio) when both ran; an
  // iteration of `measured` may do the work of `measuredItems` of the baseline's.
  [[nodiscard]] std::optional<double> ratio(const std::string& measured,
                                            const std::string& baseline, bool asThroughput = false,
                                            std::size_t measuredItems = 1) const {
    const auto a = runs_.find(measured);
    const auto b = runs_.find(baseline);
    if (a == runs_.end() || b == runs_.end()) {
      return std::nullopt;
    }
    // In seconds, whatever unit each run reports in.
    const double timeA = secondsOf(a->second) / static_cast<double>(measuredItems);
    const double timeB = secondsOf(b->second);
    if (timeA <= 0 || timeB <= 0) {
      return std::nullopt;
    }
    return asThroughput ? timeB / timeA : timeA / timeB;
  }

  // Prints the ratio above with `measured`'s rate. With a `goal`, checks it: a throughput ratio
  // at least the goal, a time ratio at most.
  void printRatio(const std::string& label, const std::string& measured,
                  const std::string& baseline, bool asThroughput = false,
                  std::size_t measuredItems = 1, std::optional<double> goal = std::nullopt) const {
    const std::optional<double> value = ratio(measured, baseline, asThroughput, measuredItems);
    std::string rate;
    if (value) {
      char text[48];
      std::snprintf(text, sizeof text, "(%.0f per second)",
                    static_cast<double>(measuredItems) / secondsOf(runs_.at(measured)));
      rate = text;
    }
    if (goal) {
      goals_->check(label, value, asThroughput ? Bound::atLeast : Bound::atMost, *goal,
                    asThroughput ? "" : "x", rate);
    } else if (value) {
      std::printf("  %-44s %8.2f%s  %s\n", label.c_str(), *value, asThroughput ? "" : "x",
                  rate.c_str());
    }
  }

 private:
  static double secondsOf(const Run& run) {
    return run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
  }

  Summary summary_;
  Goals* goals_;
  std::map<std::string, Run> runs_;
  std::set<std::string> medians_;
  std::vector<std::string> failures_;
};

// Runs the registered benchmarks with `summary` after the table; the program's exit status: 1
// when a benchmark failed its check, a goal was missed, or none ran.
inline int runBenchmarks(int& argc, char** argv, RatioReporter::Summary summary) {
  benchmark::Initialize(&argc, argv);
  Goals goals;
  const std::string filter = benchmark::GetBenchmarkFilter();
  goals.setFiltered(!filter.empty() && filter != "." && filter != "all");
  RatioReporter reporter(std::move(summary), goals);
  const std::size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return ran == 0 || reporter.failed() || !goals.allMet() ? 1 : 0;
}

}  // namespace bench
