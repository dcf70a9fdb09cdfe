// The artificial horizon and the compass with a home marker over a still page at 1920 x 1080,
// heading, pitch and roll changed every frame, each frame polished, synchronised, rendered and
// read back; against the same page with an empty item in their place, in the same run. Goal: the
// overlays add less than 2 ms per frame (an eighth of a 60 Hz frame). Both check the work they
// claim: every frame is drawn, and the overlays end showing the last attitude and heading.

#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "bench/support/ratio_reporter.h"
#include "common/logger/logger.h"
#include "lumvane/app/flight_screen/compass_controller.h"
#include "lumvane/app/flight_screen/overlays/compass_markers.h"
#include "lumvane/app/flight_screen/overlays/tests/overlay_feeds.h"

namespace {

using lumvane::uitest::OverlayFeeds;
using lumvane::uitest::UiHarness;

constexpr double kBudgetMilliseconds = 2.0;
constexpr const char* kOverlays = "overlays/real_time";
constexpr const char* kEmpty = "empty_item/real_time";

bool failed = false;

void fail(benchmark::State& state, const char* why) {
  failed = true;
  state.SkipWithError(why);
}

void renderFrames(benchmark::State& state, bool withOverlays) {
  OverlayFeeds feeds;
  UiHarness::Options options;
  options.size = QSize(1920, 1080);
  options.config.networkInterfaceIp = "127.0.0.1";
  options.prepareContainer = [&feeds](common::ProviderContainer& c) { feeds.install(c); };
  UiHarness ui(std::move(options));
  // A page that stays still, so only what is measured changes between frames.
  ui.runtime().navigator()->push(QStringLiteral("/settings"));
  ui.step();
  lumvane::CompassController compass;
  lumvane::addMarker(compass, {200, QStringLiteral("1.25 km")});
  QQuickItem* strip = nullptr;
  const auto empty = std::make_unique<QQuickItem>();
  if (withOverlays) {
    lumvane::uitest::loadOverlay(ui, QStringLiteral("ArtificialHorizonWidget"), true);
    QQuickItem* const box = lumvane::uitest::loadOverlay(ui, QStringLiteral("CompassStrip"));
    if (box == nullptr) {
      fail(state, "the overlays did not load");
      return;
    }
    box->setProperty("compassController", QVariant::fromValue<QObject*>(&compass));
    box->setX((1920 - box->width()) / 2);
    box->setY(8);
    strip = box->findChild<QQuickItem*>(QStringLiteral("compassStrip"));
  } else {
    empty->setParentItem(ui.topPage());
    empty->setSize(ui.topPage()->size());
  }
  ui.step();

  std::int64_t frames = 0;
  double heading = 0;
  for (auto _ : state) {
    ++frames;
    heading = static_cast<double>(frames % 360);
    feeds.setAttitude(static_cast<double>(frames % 40) - 20, static_cast<double>(frames % 60) - 30,
                      heading);
    ui.step();
    const QImage frame = ui.grab();
    if (frame.width() != 1920) {
      fail(state, "a frame was not drawn");
      return;
    }
  }
  state.counters["frames"] = static_cast<double>(frames);
  if (withOverlays && (strip == nullptr || strip->property("heading").toDouble() != heading ||
                       strip->property("markers").toList().size() != 1)) {
    fail(state, "the compass did not follow the heading");
  }
}

void overlays(benchmark::State& state) { renderFrames(state, true); }
void emptyItem(benchmark::State& state) { renderFrames(state, false); }

void summary(const bench::RatioReporter& reporter) {
  const auto withOverlays = reporter.time(kOverlays);
  const auto empty = reporter.time(kEmpty);
  std::optional<double> added;
  if (withOverlays && empty) {
    added = *withOverlays - *empty;
    std::printf("\nms per 1920 x 1080 frame: overlays %.3f, empty item %.3f\n", *withOverlays,
                *empty);
    reporter.printRatio("overlays over empty item", kOverlays, kEmpty);
  }
  reporter.goals().check("added by the overlays per frame", added, bench::Bound::below,
                         kBudgetMilliseconds, " ms");
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const QGuiApplication app(argc, argv);
  benchmark::RegisterBenchmark("overlays", overlays)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("empty_item", emptyItem)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  const int status = bench::runBenchmarks(argc, argv, summary);
  common::shutdownLogger();
  return failed ? 1 : status;
}
