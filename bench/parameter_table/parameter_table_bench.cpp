// A search keystroke in the parameter table over 200, 2,000 and 20,000 parameters read from a
// simulated drone on 127.0.0.1: the filter over the listing order (modified first, then space,
// then name) and the list model's reset, with the roles of a screenful of rows read as the view
// would. Baseline in the same run: a bare std::sort of as many names. Goals: a keystroke under
// 8 ms, and under 4 ms at 20,000 parameters. Each keystroke checks the rows it claims to list.

#include <QGuiApplication>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "common/async/fake_scheduler.h"
#include "common/logger/logger.h"
#include "common/state/provider_container.h"
#include "lumvane/app/providers/settings_providers.h"
#include "lumvane/app/providers/station_services_provider.h"
#include "lumvane/app/settings/parameters/parameter_table_model.h"
#include "lumvane/app/testing/loopback_drone.h"

namespace {

using lumvane::ParameterListModel;
using lumvane::ParameterTableModel;

// Both the registration in main and the lookups in summary walk this list, so a size added here is
// run and checked against a goal without further changes.
constexpr int kSizes[] = {200, 2000, 20000};
constexpr int kGroups = 20;
constexpr int kScreenful = 15;
constexpr double kBudgetMs = 8;
// Compared with each entry of kSizes in summary; if it matches none of them, the tighter goal
// applies to no run.
constexpr int kLargeTable = 20000;
constexpr double kLargeTableGoalMs = 4;

// Rebuilds the name the benchmark library gives a run with one argument and manual timing, such as
// "keystroke/200/manual_time". It has to follow the registration in main, since summary finds its
// times by this text.
std::string runName(const char* benchmark, int parameters) {
  return std::string(benchmark) + "/" + std::to_string(parameters) + "/manual_time";
}

// Set by fail and read at the end of main, so a failed check makes the exit code 1 whatever
// runBenchmarks returns.
bool failed = false;

// Marks the run as failed but does not leave the caller, which must break or return itself.
void fail(benchmark::State& state, const char* why) {
  failed = true;
  state.SkipWithError(why);
}

// Index 21 gives "GROUP1_PARAM_21"; the index at the end keeps names distinct although groups
// repeat every kGroups.
std::string nameOf(int index) {
  return "GROUP" + std::to_string(index % kGroups) + "_PARAM_" + std::to_string(index);
}

// What the operator types, one keystroke after another, back to the empty field: every text
// differs from the one before.
const QStringList& keystrokes() {
  static const QStringList texts = [] {
    QStringList all;
    const QString word = QStringLiteral("group1_param_1");
    for (qsizetype length = 1; length <= word.size(); ++length) {
      all.push_back(word.left(length));
    }
    // Starts one short of the full word, which the loop above has just added, and ends at length
    // 0, the empty field. The 14 letters give 14 + 14 = 28 texts, and wrapping from the empty one
    // to "g" is again a change.
    for (qsizetype length = word.size() - 1; length >= 0; --length) {
      all.push_back(word.left(length));
    }
    return all;
  }();
  return texts;
}

// How many of the first `parameters` names contain `text`, ignoring case.
int expectedRows(const QString& text, int parameters) {
  // Counted from the names alone, independently of the model. Of 200 names, "group1" matches group
  // 1 and groups 10 to 19, 110 rows; "group1_param_1" matches only 1, 101, 121, 141, 161 and 181,
  // 6 rows; the empty text matches all 200.
  int rows = 0;
  for (int i = 0; i < parameters; ++i) {
    rows += QString::fromStdString(nameOf(i)).contains(text, Qt::CaseInsensitive) ? 1 : 0;
  }
  return rows;
}

double elapsedSeconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void keystroke(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  common::FakeScheduler scheduler;
  lumvane::StationServices services;
  auto drone = std::make_unique<lumvane::testing_support::LoopbackDrone>(services);
  common::ProviderContainer container;
  lumvane::provideStationServices(container, services);
  container.overrideWithValue(lumvane::developerModeProvider, true);
  container.overrideWithValue(lumvane::enableOnscreenKeyboardProvider, false);
  auto table = std::make_unique<ParameterTableModel>();
  // Every way out after this point has to call it. The table goes before the container it is
  // attached to, and the drone last.
  const auto finish = [&] {
    table.reset();
    container.dispose();
    drone.reset();
  };
  if (!drone->start(scheduler)) {
    fail(state, "the drone did not come up");
    finish();
    return;
  }
  simdrone::ParameterTable parameters;
  for (int i = 0; i < count; ++i) {
    // Every third one modified, in two spaces.
    parameters.parameters.push_back(lumvane::testing_support::float32Parameter(
        nameOf(i), i % 3 == 0 ? 2.5F : 1.25F, 1.25F, i % 2 == 0 ? 3 : 0));
  }
  drone->link().vehicle().setParameters(std::move(parameters));
  drone->activate();
  table->attach(container);
  // Waiting for the full count as well as the end of loading keeps a partly filled table from
  // being measured.
  if (!lumvane::testing_support::runOnLoopback(
          scheduler, [&] { return !table->loading() && table->entryCount() == count; },
          std::chrono::seconds(120))) {
    fail(state, "the table did not load");
    finish();
    return;
  }
  // Worked out before the loop, one entry per keystroke at the same position, so the check costs
  // only a comparison.
  std::vector<int> expected;
  for (const QString& text : keystrokes()) {
    expected.push_back(expectedRows(text, count));
  }
  ParameterListModel* const rows = table->rows();
  std::size_t next = 0;
  int modified = 0;
  for (auto _ : state) {
    const std::size_t at = next++ % static_cast<std::size_t>(keystrokes().size());
    const auto started = std::chrono::steady_clock::now();
    table->setSearchText(keystrokes()[static_cast<qsizetype>(at)]);
    modified = table->modifiedCount();
    // A narrow search may list fewer rows than a screenful, such as 6 for the full word over 200
    // parameters.
    const int shown = std::min(rows->rowCount(), kScreenful);
    for (int row = 0; row < shown; ++row) {
      const QModelIndex index = rows->index(row);
      for (const int role : rows->roleNames().keys()) {
        benchmark::DoNotOptimize(rows->data(index, role));
      }
    }
    // Closes the timed span before the row check, which therefore adds nothing to the reported
    // time.
    state.SetIterationTime(elapsedSeconds(started));
    if (rows->rowCount() != expected[at]) {
      fail(state, "a keystroke listed the wrong rows");
      break;
    }
  }
  // Holds the count after the last keystroke run, not a sum or an average.
  state.counters["modified_shown"] = modified;
  finish();
}

void bareSort(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<QString> names;
  for (int i = 0; i < count; ++i) {
    names.push_back(QString::fromStdString(nameOf(i)));
  }
  for (auto _ : state) {
    // A fresh unsorted copy each time, made before the clock starts; sorting the same vector again
    // would measure input already in order.
    std::vector<QString> sorted = names;
    const auto started = std::chrono::steady_clock::now();
    std::sort(sorted.begin(), sorted.end());
    state.SetIterationTime(elapsedSeconds(started));
    if (!std::is_sorted(sorted.begin(), sorted.end()) || sorted.size() != names.size()) {
      fail(state, "the names were not sorted");
      break;
    }
    benchmark::DoNotOptimize(sorted.data());
  }
}

void summary(const bench::RatioReporter& reporter) {
  std::printf("\nparameter table, a keystroke:\n");
  for (const int count : kSizes) {
    const std::string measured = runName("keystroke", count);
    reporter.printRatio("keystroke over bare sort, " + std::to_string(count) + " parameters",
                        measured, runName("bare_sort", count));
    // The goal is on the absolute time, apart from the ratio above: 8 ms at 200 and 2,000
    // parameters, 4 ms at 20,000.
    reporter.goals().check("a keystroke, " + std::to_string(count) + " parameters",
                           reporter.time(measured), bench::Bound::below,
                           count == kLargeTable ? kLargeTableGoalMs : kBudgetMs, " ms");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Has to be set before the application object is built, which picks its platform plugin then;
  // offscreen needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const QGuiApplication app(argc, argv);
  common::initLogger("");
  common::setLoggerLevel(common::LogLevel::severe);
  for (const int count : kSizes) {
    // This name and "bare_sort" below must stay the same as those summary passes to runName.
    benchmark::RegisterBenchmark("keystroke", keystroke)
        ->Arg(count)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("bare_sort", bareSort)
        ->Arg(count)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  const int status = bench::runBenchmarks(argc, argv, summary);
  common::shutdownLogger();
  return failed ? 1 : status;
}
