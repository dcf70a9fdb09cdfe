// The application log viewer opened from the settings page, as the station opens it, in the
// offscreen scene over a generated log of 100 MiB and, as the baseline in the same run, one of
// 200 KiB, both in the logger's format with multi-line records and multi-byte UTF-8. Measured: the
// push of the page until its rows show the newest line; a chip tap until the rows show the chosen
// level; the longest the loop went without running a 1 ms timer during either, for an open until
// every line of the log is a row; the peak memory added by an open, and the memory after each of
// 100 refreshes. Goals: opening the large log takes at most 1.2x the small one and under 50 ms; a
// chip change under 5 ms; no stall over 4 ms; at most 4 MiB added at the peak, flat over the
// refreshes. Each run checks the rows it claims were shown.
//
// A stall is the loop thread's own CPU time between two runs of the timer. By the wall clock the
// idle loop, turned the same way for as long as the opens with nothing to do, has missed the timer
// by up to 28 ms on a shared virtual machine while running under 2 ms of CPU between two runs: the
// wall clock would measure the machine. Both clocks are printed for the open and for the idle
// loop, its baseline in the same run.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "bench/support/resident_memory.h"
#include "common/logger/logger.h"
#include "lumvane/app/settings/logs_viewer/log_reader.h"
#include "lumvane/app/testing/ui_harness.h"
#include "lumvane/l10n/localization.h"

namespace {

using lumvane::uitest::UiHarness;

constexpr qint64 kLargeBytes = 100LL * 1024 * 1024;
constexpr qint64 kSmallBytes = 200LL * 1024;
constexpr double kOpenRatioGoal = 1.2;
constexpr double kOpenGoalMs = 50;
constexpr double kChipGoalMs = 5;
constexpr double kStallGoalMs = 4;
constexpr double kAddedGoalMiB = 4;
// Growth allowed between the 10th and the 100th refresh.
constexpr double kFlatGoalMiB = 0.5;
constexpr int kRefreshes = 100;
constexpr int kErrorLevel = 3;
// The newest line of every generated log.
constexpr const char* kNewest = "[2026-12-16T10:00:00.000] [INFO] [app] Newest record";

bool failed = false;

void fail(benchmark::State& state, const std::string& why) {
  failed = true;
  state.SkipWithError(why.c_str());
}

// Records as the logger writes them: mostly one line, every eleventh a failure with a stack of
// three lines; multi-byte text throughout.
std::string record(long n) {
  const char* const levels[] = {"INFO", "FINE", "WARNING", "INFO", "CONFIG"};
  std::string line = "[2026-12-16T09:";
  line += std::to_string(10 + n / 60000 % 50) + ":" + std::to_string(10 + n / 1000 % 50) + "." +
          std::to_string(100 + n % 900) + "] [";
  if (n % 11 == 10) {
    line += "SEVERE] [app] Échec de l’armement du drone «A" + std::to_string(n % 1000) +
            "» — délai dépassé\n"
            "#0 DroneController::arm drone_controller.cpp:212\n"
            "#1 FlightButtonsState::press flight_buttons_state.cpp:88\n"
            "#2 QQmlBoundSignal 信号 → 処理\n";
    return line;
  }
  line += levels[n % 5];
  line += "] [app] Telemetry from Ünïcödé drone «A" + std::to_string(n % 1000) + "» — " +
          std::to_string(n % 97) + " msg/s, 高度 " + std::to_string(n % 400) + " м\n";
  return line;
}

bool writeLog(const QString& path, qint64 bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    return false;
  }
  std::string chunk;
  qint64 written = 0;
  const std::string newest = std::string(kNewest) + "\n";
  const qint64 body = bytes - static_cast<qint64>(newest.size());
  for (long n = 0; written < body; ++n) {
    std::string next = record(n);
    next.resize(static_cast<std::size_t>(std::min<qint64>(
        static_cast<qint64>(next.size()), std::max<qint64>(body - written - 1, 0))));
    next += next.empty() || next.back() != '\n' ? "\n" : "";
    written += static_cast<qint64>(next.size());
    chunk += next;
    if (chunk.size() > (1U << 20)) {
      file.write(chunk.data(), static_cast<qint64>(chunk.size()));
      chunk.clear();
    }
  }
  chunk += newest;
  file.write(chunk.data(), static_cast<qint64>(chunk.size()));
  // On disk before anything is measured, so that no write-back runs during the opens.
  return file.flush() && ::fsync(file.handle()) == 0 && file.error() == QFileDevice::NoError;
}

double loopCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Stall {
  double cpuMs = 0;
  double wallMs = 0;
};

Stall longer(const Stall& a, const Stall& b) {
  return {std::max(a.cpuMs, b.cpuMs), std::max(a.wallMs, b.wallMs)};
}

// The longest gap between two runs of a 1 ms timer, from `restart` on, by each clock.
class StallMeter {
 public:
  StallMeter() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      longest_ = longer(longest_, current());
      startGap();
    });
    timer_.start();
  }
  void restart() {
    startGap();
    longest_ = {};
  }
  // Includes the gap still open.
  [[nodiscard]] Stall longest() const { return longer(longest_, current()); }

 private:
  void startGap() {
    clock_.restart();
    cpuFrom_ = loopCpuMs();
  }
  [[nodiscard]] Stall current() const {
    return {loopCpuMs() - cpuFrom_, static_cast<double>(clock_.nsecsElapsed()) / 1e6};
  }

  QTimer timer_;
  QElapsedTimer clock_;
  double cpuFrom_ = 0;
  Stall longest_;
};

void countStall(benchmark::State& state, const std::string& prefix, const Stall& stall) {
  state.counters[prefix + "stall_ms"] = stall.cpuMs;
  state.counters[prefix + "wall_stall_ms"] = stall.wallMs;
}

// The topmost row the list has built with some text (the log's final line break gives an empty
// top line), or null.
QQuickItem* firstRow(QQuickItem* list) {
  const auto* content = list->property("contentItem").value<QQuickItem*>();
  QQuickItem* first = nullptr;
  for (QQuickItem* child : content->childItems()) {
    if (child->objectName() == QLatin1String("logLine") && child->isVisible() &&
        !child->property("line").toString().isEmpty() &&
        (first == nullptr || child->y() < first->y())) {
      first = child;
    }
  }
  return first;
}

bool showsNewest(QQuickItem* list) {
  QQuickItem* const first = firstRow(list);
  return first != nullptr && first->property("line").toString() == QLatin1String(kNewest);
}

// Each turn moves the harness's virtual time by the loop's finest timer, so that work waiting on
// the scheduler between turns comes due a turn at a time, as it does in the station.
constexpr std::chrono::milliseconds kTurn{1};

// Turns the loop until `shown` holds, for at most 10 s; false when it never did.
bool turnUntil(UiHarness& ui, const std::function<bool()>& shown) {
  QElapsedTimer limit;
  limit.start();
  while (!shown()) {
    if (limit.elapsed() > 10000) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    ui.step(kTurn);
  }
  return true;
}

// One generated log and the harness whose logger and viewer use it.
class ViewerRig {
 public:
  explicit ViewerRig(qint64 bytes) {
    path_ = folder_.filePath(QStringLiteral("app.log"));
    UiHarness::Options options;
    options.logFilePath = [path = path_.toStdString()] {
      return common::Result<std::string>(path);
    };
    ui_.emplace(std::move(options));
    // Written once the start-up lines are in; nothing is logged after it: the flight screen
    // shown again between opens reports its map tiles' failures at the highest level, so the
    // threshold goes above every level, and Qt's messages go nowhere.
    common::setLoggerLevel(
        static_cast<common::LogLevel>(static_cast<int>(common::LogLevel::severe) + 1));
    previousHandler_ =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    ok_ = folder_.isValid() && writeLog(path_, bytes);
    const lumvane::LogLoad load = lumvane::loadLogs(path_.toStdString(), lumvane::l10n(nullptr));
    if (const auto* lines = std::get_if<std::vector<lumvane::LogLine>>(&load)) {
      lines_ = static_cast<int>(lines->size());
    }
    ok_ = ok_ && lines_ > 0;
    // The flight screen is dropped when a page covers it: here, as in the station, by the
    // settings page, not by the log viewer's opens.
    ui_->runtime().navigator()->push(QStringLiteral("/settings"));
    ui_->step(std::chrono::seconds(1));
    ok_ = ok_ && ui_->find(QStringLiteral("settingsScreen")) != nullptr;
  }
  ViewerRig(const ViewerRig&) = delete;
  ViewerRig& operator=(const ViewerRig&) = delete;
  ~ViewerRig() { qInstallMessageHandler(previousHandler_); }

  [[nodiscard]] bool ok() const { return ok_; }
  // The lines of the log the viewer shows under every level.
  [[nodiscard]] int lines() const { return lines_; }
  [[nodiscard]] UiHarness& ui() { return *ui_; }

  // Pushes the page and turns the loop until the newest line shows; the list, or null.
  QQuickItem* open() {
    ui_->runtime().navigator()->push(QStringLiteral("/logs"));
    QQuickItem* list = nullptr;
    const bool shown = turnUntil(*ui_, [&] {
      list = ui_->find(QStringLiteral("logList"));
      return list != nullptr && showsNewest(list);
    });
    return shown ? list : nullptr;
  }
  // Turns the loop as `open` does for `span`, with nothing to do.
  void idle(std::chrono::nanoseconds span) {
    turnUntil(*ui_, [span, from = std::chrono::steady_clock::now()] {
      return std::chrono::steady_clock::now() - from >= span;
    });
  }
  void close() {
    ui_->runtime().navigator()->pop();
    ui_->step(std::chrono::seconds(1));
    turnUntil(*ui_, [this] { return ui_->find(QStringLiteral("logList")) == nullptr; });
  }
  [[nodiscard]] QObject* model() const {
    return ui_->topPage()->findChild<QObject*>(QStringLiteral("logsViewerModel"));
  }

 private:
  QTemporaryDir folder_;
  QString path_;
  bool ok_ = false;
  int lines_ = 0;
  std::optional<UiHarness> ui_;
  QtMessageHandler previousHandler_ = nullptr;
};

// The page open on the rig's log, its list showing the newest line and holding every line; null
// (and the run failed) otherwise.
QQuickItem* openedList(benchmark::State& state, ViewerRig& rig) {
  QQuickItem* const list = rig.ok() ? rig.open() : nullptr;
  if (list == nullptr ||
      !turnUntil(rig.ui(), [&] { return list->property("count").toInt() == rig.lines(); })) {
    fail(state, "the log never showed");
    return nullptr;
  }
  return list;
}

void openLog(benchmark::State& state, qint64 bytes) {
  ViewerRig rig(bytes);
  // The page's components are compiled once; each measured open finds them ready.
  if (openedList(state, rig) == nullptr) {
    return;
  }
  rig.close();
  StallMeter stalls;
  Stall longest;
  Stall idle;
  double peakAdded = 0;
  for (auto _ : state) {
    const double before = bench::statusMiB("VmRSS");
    if (!bench::resetPeakMemory()) {
      fail(state, "the peak resident memory cannot be reset");
      return;
    }
    stalls.restart();
    QElapsedTimer clock;
    clock.start();
    QQuickItem* const list = rig.open();
    state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
    if (list == nullptr) {
      fail(state, "the newest line never showed");
      return;
    }
    // The rows below the view may still be coming: the loop stays measured until they are in.
    if (!turnUntil(rig.ui(), [&] { return list->property("count").toInt() == rig.lines(); })) {
      fail(state, "the rows never held every line");
      return;
    }
    longest = longer(longest, stalls.longest());
    peakAdded = std::max(peakAdded, bench::statusMiB("VmHWM") - before);
    const std::chrono::nanoseconds span{clock.nsecsElapsed()};
    rig.close();
    // The baseline, once what the close left to do has run.
    rig.idle(std::chrono::milliseconds(50));
    stalls.restart();
    rig.idle(span);
    idle = longer(idle, stalls.longest());
  }
  countStall(state, "", longest);
  countStall(state, "idle_", idle);
  state.counters["peak_added_mib"] = peakAdded;
}

void changeChip(benchmark::State& state, qint64 bytes) {
  ViewerRig rig(bytes);
  QQuickItem* const list = openedList(state, rig);
  if (list == nullptr) {
    return;
  }
  QObject* const model = rig.model();
  StallMeter stalls;
  Stall longest;
  int taps = 0;
  for (auto _ : state) {
    // The error chip, then the same chip again for every level: each tap changes the rows.
    const bool toErrors = taps++ % 2 == 0;
    stalls.restart();
    QElapsedTimer clock;
    clock.start();
    QMetaObject::invokeMethod(model, "tapChip", Q_ARG(int, kErrorLevel));
    const bool shown = turnUntil(rig.ui(), [&] {
      if (!toErrors) {
        return showsNewest(list);
      }
      QQuickItem* const first = firstRow(list);
      return first != nullptr && first->property("level").toInt() == kErrorLevel;
    });
    state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
    longest = longer(longest, stalls.longest());
    if (!shown) {
      fail(state, "the rows did not follow the chip");
      return;
    }
  }
  countStall(state, "", longest);
}

void refreshLog(benchmark::State& state, qint64 bytes) {
  ViewerRig rig(bytes);
  QQuickItem* const list = openedList(state, rig);
  if (list == nullptr) {
    return;
  }
  QObject* const model = rig.model();
  double tenth = 0;
  double last = 0;
  for (auto _ : state) {
    for (int refresh = 1; refresh <= kRefreshes; ++refresh) {
      QMetaObject::invokeMethod(model, "refresh");
      if (!turnUntil(rig.ui(), [&] {
            return !model->property("loading").toBool() && showsNewest(list) &&
                   list->property("count").toInt() == rig.lines();
          })) {
        fail(state, "a refresh never showed the log");
        return;
      }
      (refresh == 10 ? tenth : last) = bench::statusMiB("VmRSS");
    }
  }
  state.counters["growth_mib"] = last - tenth;
}

std::string name(const char* what, qint64 bytes) {
  return std::string(what) + (bytes == kSmallBytes ? "/small" : "/large");
}

// The wall-clock figures beside a stall's, and the idle loop's where it was measured.
std::string wallClock(const bench::RatioReporter& reporter, const std::string& run) {
  const auto figure = [&](const char* key) { return reporter.counter(run, key).value_or(NAN); };
  char text[128];
  if (reporter.counter(run, "idle_stall_ms")) {
    std::snprintf(text, sizeof text, "(wall %.2f ms; the idle loop %.2f ms, wall %.2f ms)",
                  figure("wall_stall_ms"), figure("idle_stall_ms"), figure("idle_wall_stall_ms"));
  } else {
    std::snprintf(text, sizeof text, "(wall %.2f ms)", figure("wall_stall_ms"));
  }
  return text;
}

void summary(const bench::RatioReporter& reporter) {
  bench::Goals& goals = reporter.goals();
  std::printf("\nlog viewer, 100 MiB log against a 200 KiB one:\n");
  std::printf(
      "  (the viewer reads only the last %lld bytes of a log by design, so the large log's "
      "figures are those of its tail, not of reading 100 MiB)\n",
      static_cast<long long>(lumvane::kLogTailBytes));
  const std::string openLarge = name("open", kLargeBytes) + "/manual_time";
  const std::string openSmall = name("open", kSmallBytes) + "/manual_time";
  goals.check(openLarge, reporter.time(openLarge), bench::Bound::below, kOpenGoalMs, " ms");
  reporter.printRatio("open, large over small", openLarge, openSmall, false, 1, kOpenRatioGoal);
  for (const qint64 bytes : {kSmallBytes, kLargeBytes}) {
    const std::string open = name("open", bytes) + "/manual_time";
    const std::string chip = name("chip", bytes) + "/manual_time";
    goals.check(chip + ", a tap", reporter.time(chip), bench::Bound::below, kChipGoalMs, " ms");
    for (const std::string& run : {open, chip}) {
      goals.check(run + ", longest stall", reporter.counter(run, "stall_ms"), bench::Bound::atMost,
                  kStallGoalMs, " ms", wallClock(reporter, run));
    }
    goals.check(open + ", peak added", reporter.counter(open, "peak_added_mib"),
                bench::Bound::atMost, kAddedGoalMiB, " MiB");
    const std::string refresh = name("refresh", bytes) + "/iterations:1";
    goals.check(refresh + ", growth from the 10th to the " + std::to_string(kRefreshes) + "th",
                reporter.counter(refresh, "growth_mib"), bench::Bound::atMost, kFlatGoalMiB,
                " MiB");
  }
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const QGuiApplication app(argc, argv);
  for (const qint64 bytes : {kSmallBytes, kLargeBytes}) {
    benchmark::RegisterBenchmark(name("open", bytes).c_str(),
                                 [bytes](benchmark::State& state) { openLog(state, bytes); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(name("chip", bytes).c_str(),
                                 [bytes](benchmark::State& state) { changeChip(state, bytes); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(name("refresh", bytes).c_str(),
                                 [bytes](benchmark::State& state) { refreshLog(state, bytes); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  const int status = bench::runBenchmarks(argc, argv, summary);
  common::shutdownLogger();
  return failed ? 1 : status;
}
