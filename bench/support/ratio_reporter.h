#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// The console reporter, keeping every run that finished without error by benchmark name; after
// the usual table it hands them to a summary that prints how the runs compare.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  using Summary = std::function<void(const RatioReporter&)>;

  explicit RatioReporter(Summary summary) : summary_(std::move(summary)) {}

  void ReportRuns(const std::vector<Run>& reports) override {
    for (const Run& run : reports) {
      if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
        runs_.insert_or_assign(run.benchmark_name(), run);
      }
    }
    ConsoleReporter::ReportRuns(reports);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    summary_(*this);
  }

  [[nodiscard]] const std::map<std::string, Run>& runs() const { return runs_; }

  // The adjusted real time per iteration of `name`, if it ran.
  [[nodiscard]] std::optional<double> time(const std::string& name) const {
    const auto found = runs_.find(name);
    if (found == runs_.end()) {
      return std::nullopt;
    }
    return found->second.GetAdjustedRealTime();
  }

 private:
  Summary summary_;
  std::map<std::string, Run> runs_;
};

}  // namespace bench
