#pragma once

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// How a measured figure must stand to its goal.
enum class Bound { atMost, below, atLeast };

// The goals a benchmark program checks, each printed as it is checked with its figure and "met"
// or "MISSED"; a missed goal fails the program, so that a run reads as a pass only when every
// goal it states holds. A goal whose figure is missing (its run failed, or a name no longer
// matches) is missed too, unless the runs were narrowed by a filter.
class Goals {
 public:
  // Whether the runs were narrowed by a filter, so that a missing figure is no fault.
  void setFiltered(bool filtered) { filtered_ = filtered; }

  // Checks `value` against `goal` (both in `unit`: "x" for a ratio, " ms", " MB", ...), printing
  // `note` after the verdict; true when it is met.
  bool check(const std::string& label, double value, Bound bound, double goal,
             const std::string& unit = "", const std::string& note = "") {
    ++checked_;
    const bool met = bound == Bound::atMost  ? value <= goal
                     : bound == Bound::below ? value < goal
                                             : value >= goal;
    std::printf("  %-52s %10s%-4s goal %s %s%s: %s%s%s\n", label.c_str(), figure(value).c_str(),
                unit.c_str(), symbol(bound), figure(goal).c_str(), unit.c_str(),
                met ? "met" : "MISSED", note.empty() ? "" : "  ", note.c_str());
    if (!met) {
      missed_.push_back(label + ": " + figure(value) + unit + ", goal " + symbol(bound) + " " +
                        figure(goal) + unit);
    }
    return met;
  }

  // As above, for a figure that may not have been measured.
  bool check(const std::string& label, std::optional<double> value, Bound bound, double goal,
             const std::string& unit = "", const std::string& note = "") {
    if (value && std::isfinite(*value)) {
      return check(label, *value, bound, goal, unit, note);
    }
    ++checked_;
    std::printf("  %-52s %14s goal %s %s%s: %s\n", label.c_str(), "not measured", symbol(bound),
                figure(goal).c_str(), unit.c_str(), filtered_ ? "left out" : "MISSED");
    if (!filtered_) {
      missed_.push_back(label + ": not measured");
    }
    return filtered_;
  }

  [[nodiscard]] bool allMet() const { return missed_.empty(); }

  // The verdict after the program's own output: how many goals held, and each missed one again.
  void printVerdict() const {
    if (checked_ == 0) {
      return;
    }
    std::printf("\ngoals: %zu of %zu met\n", checked_ - missed_.size(), checked_);
    for (const std::string& goal : missed_) {
      std::fprintf(stderr, "MISSED %s\n", goal.c_str());
    }
  }

 private:
  static const char* symbol(Bound bound) {
    return bound == Bound::atMost ? "<=" : bound == Bound::below ? "<" : ">=";
  }

  // Three significant figures, without an exponent for large ones.
  static std::string figure(double value) {
    char text[32];
    const double magnitude = std::fabs(value);
    if (magnitude >= 100 || value == std::floor(value)) {
      std::snprintf(text, sizeof text, "%.0f", value);
    } else if (magnitude >= 10) {
      std::snprintf(text, sizeof text, "%.1f", value);
    } else if (magnitude >= 1) {
      std::snprintf(text, sizeof text, "%.2f", value);
    } else {
      std::snprintf(text, sizeof text, "%.3g", value);
    }
    return text;
  }

  bool filtered_ = false;
  std::size_t checked_ = 0;
  std::vector<std::string> missed_;
};

}  // namespace bench
