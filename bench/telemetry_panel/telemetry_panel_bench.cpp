// The All Telemetry panel's update per vehicle status at 50 Hz (20 ms of virtual time per
// message), every section open and every status field changed each time, against the same
// messages with the panel closed, in the same run: the state wave, the section models and the
// bindings; and the same followed by a drawn 1280 x 720 frame (layout and painting on the
// software renderer, which repaints the whole window for a grab). Goal: the panel's update adds
// less than 1 ms per message; the frame's share is printed beside it. Each run
// checks the work it claims: every message is delivered, and the open panel ends showing the
// last one's figures.

#include <QGuiApplication>
#include <QQuickItem>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "common/logger/logger.h"
#include "lumvane/app/telemetry/telemetry_format.h"
#include "lumvane/app/telemetry/tests/telemetry_feeds.h"
#include "lumvane/app/telemetry/tests/telemetry_panel_driver.h"

namespace {

using lumvane::telemetry::testing_support::findAll;
using lumvane::telemetry::testing_support::PanelDriver;
using lumvane::telemetry::testing_support::TelemetryFeeds;
using lumvane::uitest::UiHarness;

constexpr double kBudgetMilliseconds = 1.0;
constexpr const char* kPanel = "panel_open/real_time";
constexpr const char* kBare = "panel_closed/real_time";
constexpr const char* kPanelFrame = "panel_open_frame/real_time";
constexpr const char* kBareFrame = "panel_closed_frame/real_time";

bool failed = false;

void fail(benchmark::State& state, const char* why) {
  failed = true;
  state.SkipWithError(why);
}

korvesta::VehicleStatus statusNumber(std::int64_t n) {
  korvesta::VehicleStatus status;
  status.batV = 14000 + n % 2000;
  status.batVMin = 3500 + n % 500;
  status.batC = n % 3000 - 1500;
  status.batRem = 5000 - n % 5000;
  status.batTemp = 2000 + n % 1000;
  status.batSocketTemp = 1900 + n % 1000;
  status.batLevel = n % 101;
  status.batFlags = korvesta::BatteryFlagsBrief(n % 64);
  status.gnssPosAcc = 200 + n % 2000;
  status.gnssSats = n % 30;
  status.gnssCorrAge = n % 10;
  status.throttle = n % 100;
  status.motorsThrottle = {n % 100, (n + 1) % 100, (n + 2) % 100, (n + 3) % 100};
  return status;
}

void updates(benchmark::State& state, bool panelOpen, bool drawFrame) {
  TelemetryFeeds feeds;
  std::int64_t delivered = 0;
  UiHarness::Options options;
  options.config.networkInterfaceIp = "127.0.0.1";
  options.prepareContainer = [&feeds](common::ProviderContainer& c) { feeds.install(c); };
  UiHarness ui(std::move(options));
  common::ProviderContainer& container = *ui.runtime().container();
  // The bare provider update: the state container takes every message.
  const common::Subscription counter = container.listen(
      lumvane::vehicleStatusProvider, [&delivered](const auto&, const auto&) { ++delivered; });
  feeds.status.add(statusNumber(0));
  ui.step();
  PanelDriver panel(ui);
  if (panelOpen) {
    panel.togglePanel();
    panel.openAll();
    panel.scrollTo(QStringLiteral("BatterySection"));
    ui.step(std::chrono::milliseconds(300));
    if (panel.content(QStringLiteral("MotorsSection")) == nullptr) {
      fail(state, "the sections did not open");
      return;
    }
  }
  delivered = 0;

  std::int64_t messages = 0;
  for (auto _ : state) {
    ++messages;
    feeds.status.add(statusNumber(messages));
    ui.step(std::chrono::milliseconds(20));
    if (drawFrame && ui.grab().width() != 1280) {
      fail(state, "a frame was not drawn");
      return;
    }
  }
  state.counters["messages"] = static_cast<double>(messages);
  if (delivered != messages) {
    fail(state, "a message did not reach the state container");
    return;
  }
  if (panelOpen) {
    const std::vector<QQuickItem*> values =
        findAll(panel.content(QStringLiteral("BatterySection")), QStringLiteral("rowValue"));
    const std::string expected = lumvane::telemetry::formatVolts(statusNumber(messages).batV);
    if (values.size() < 2 || values[1]->property("text").toString().toStdString() != expected) {
      fail(state, "the panel does not show the last message");
    }
  }
}

void panelOpen(benchmark::State& state) { updates(state, true, false); }
void panelClosed(benchmark::State& state) { updates(state, false, false); }
void panelOpenFrame(benchmark::State& state) { updates(state, true, true); }
void panelClosedFrame(benchmark::State& state) { updates(state, false, true); }

void summary(const bench::RatioReporter& reporter) {
  const auto open = reporter.time(kPanel);
  const auto bare = reporter.time(kBare);
  const auto openFrame = reporter.time(kPanelFrame);
  const auto bareFrame = reporter.time(kBareFrame);
  if (!open || !bare || !openFrame || !bareFrame) {
    reporter.goals().check("added by the panel's update per message", std::nullopt,
                           bench::Bound::below, kBudgetMilliseconds, " ms");
    return;
  }
  std::printf("\nms per vehicle status: every section open %.3f, panel closed %.3f\n", *open,
              *bare);
  reporter.printRatio("panel open over panel closed", kPanel, kBare);
  reporter.goals().check("added by the panel's update per message", *open - *bare,
                         bench::Bound::below, kBudgetMilliseconds, " ms");
  std::printf("ms with a drawn frame: every section open %.3f, panel closed %.3f\n", *openFrame,
              *bareFrame);
  reporter.printRatio("panel open over panel closed, frame drawn", kPanelFrame, kBareFrame);
  std::printf("  added by the panel with a whole-window frame: %.3f ms per message\n",
              *openFrame - *bareFrame);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const QGuiApplication app(argc, argv);
  benchmark::RegisterBenchmark("panel_open", panelOpen)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("panel_closed", panelClosed)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("panel_open_frame", panelOpenFrame)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("panel_closed_frame", panelClosedFrame)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  const int status = bench::runBenchmarks(argc, argv, summary);
  common::shutdownLogger();
  return failed ? 1 : status;
}
