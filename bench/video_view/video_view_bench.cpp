// What the drone video controller adds between the player and the views: the time from a picture
// entering the live player's sink to its arrival at a sink attached behind a real video view
// (the view's own sink is served first, so the view's handling is inside the figure), against a
// bare setVideoFrame on a sink with one listener, in the same run. Pictures are 1920 x 1080
// YUV 4:2:0 frames. Every hand-over must arrive, and at once: after each one the view's side
// holds that very picture (shared, not copied), so no picture is behind.

#include <QGuiApplication>
#include <QObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/percentile.h"
#include "bench/support/ratio_reporter.h"
#include "common/logger/logger.h"
#include "common/state/provider_container.h"
#include "lumvane/app/providers/engine_container.h"
#include "lumvane/app/providers/station_services_provider.h"
#include "lumvane/app/video/quick/video_view_item.h"
#include "lumvane/video_gate/camera_state.h"
#include "lumvane/video_gate/player/live_player.h"
#include "lumvane/video_gate/video_controllers/drone_video_controller.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kHandOver = "view_hand_over";
constexpr const char* kBare = "bare_set_video_frame";
constexpr std::size_t kPictures = 4;

bool failed = false;

void fail(benchmark::State& state, const std::string& why) {
  failed = true;
  state.SkipWithError(why.c_str());
}

// Distinct pictures, so that every hand-over changes what the sinks hold.
std::array<QVideoFrame, kPictures> makePictures() {
  std::array<QVideoFrame, kPictures> pictures;
  for (std::size_t i = 0; i < kPictures; ++i) {
    QVideoFrame picture(QVideoFrameFormat(QSize(1920, 1080), QVideoFrameFormat::Format_YUV420P));
    if (picture.map(QVideoFrame::WriteOnly)) {
      for (int plane = 0; plane < picture.planeCount(); ++plane) {
        const int rows = plane == 0 ? picture.height() : picture.height() / 2;
        std::memset(
            picture.bits(plane), static_cast<int>(40 * i + 16),
            static_cast<std::size_t>(picture.bytesPerLine(plane)) * static_cast<std::size_t>(rows));
      }
      picture.unmap();
    }
    pictures[i] = picture;
  }
  return pictures;
}

// Times `entry.setVideoFrame` until `exit` has the picture, per picture; counts pictures that did
// not arrive and pictures behind (the view's side holding anything but the one just handed over).
void handOver(benchmark::State& state, QVideoSink& entry, QVideoSink& exit) {
  const std::array<QVideoFrame, kPictures> pictures = makePictures();
  std::vector<double> samples;
  Clock::time_point arrived;
  std::size_t arrivals = 0;
  const QMetaObject::Connection listener =
      QObject::connect(&exit, &QVideoSink::videoFrameChanged, [&](const QVideoFrame&) {
        arrived = Clock::now();
        ++arrivals;
      });
  std::size_t handed = 0;
  std::size_t behind = 0;
  for (auto _ : state) {
    const QVideoFrame& picture = pictures[handed % kPictures];
    const Clock::time_point sent = Clock::now();
    entry.setVideoFrame(picture);
    samples.push_back(std::chrono::duration<double, std::micro>(arrived - sent).count());
    ++handed;
    if (!(exit.videoFrame() == picture)) {
      ++behind;
    }
  }
  QObject::disconnect(listener);
  state.counters["median_us"] = bench::percentile(samples, 0.5);
  state.counters["p99_us"] = bench::percentile(samples, 0.99);
  state.counters["behind"] = static_cast<double>(behind);
  if (arrivals != handed || behind != 0) {
    fail(state, std::to_string(handed) + " pictures handed over, " + std::to_string(arrivals) +
                    " arrived, " + std::to_string(behind) + " behind");
  }
}

void bareSetVideoFrame(benchmark::State& state) {
  QVideoSink sink;
  handOver(state, sink, sink);
}

void viewHandOver(benchmark::State& state) {
  lumvane::StationServices services;
  lumvane::video_gate::LivePlayer* player = nullptr;
  services.cameraStateNotifier = std::make_unique<lumvane::video_gate::CameraStateNotifier>();
  services.droneVideoController = std::make_unique<lumvane::video_gate::DroneVideoController>(
      *services.cameraStateNotifier,
      [&player]() -> common::Result<std::unique_ptr<lumvane::video_gate::VideoPlayer>> {
        auto made = std::make_unique<lumvane::video_gate::LivePlayer>();
        player = made.get();
        return std::unique_ptr<lumvane::video_gate::VideoPlayer>(std::move(made));
      });
  auto init = services.droneVideoController->init();
  QCoreApplication::processEvents();
  if (!init.done() || player == nullptr) {
    fail(state, "the video controller did not start");
    return;
  }
  common::ProviderContainer container;
  lumvane::provideStationServices(container, services);
  QQmlEngine engine;
  lumvane::setEngineContainer(engine, container);
  QQmlComponent component(&engine);
  component.setData("import Lumvane.Video 1.0\nVideoViewItem { width: 1280; height: 800 }", QUrl());
  std::unique_ptr<QObject> view(component.create());
  QVideoSink behindView;
  services.droneVideoController->attachSink(&behindView);
  if (view == nullptr || services.droneVideoController->attachedSinks() != 2) {
    fail(state, "the view did not attach to the controller");
  } else {
    handOver(state, *player->videoSink(), behindView);
  }
  services.droneVideoController->detachSink(&behindView);
  // The view detaches from the controller its services hold.
  view.reset();
}

void summary(const bench::RatioReporter& reporter) {
  std::printf("\nHand-over of a 1920 x 1080 picture, median / p99 in microseconds:\n");
  for (const char* name : {kHandOver, kBare}) {
    const auto median = reporter.counter(name, "median_us");
    const auto p99 = reporter.counter(name, "p99_us");
    if (median && p99) {
      std::printf("  %-22s %8.3f / %8.3f\n", name, *median, *p99);
    }
  }
  const auto handMedian = reporter.counter(kHandOver, "median_us");
  const auto bareMedian = reporter.counter(kBare, "median_us");
  const auto handP99 = reporter.counter(kHandOver, "p99_us");
  const auto bareP99 = reporter.counter(kBare, "p99_us");
  if (handMedian && bareMedian && handP99 && bareP99) {
    std::printf("  added by the controller and the view: median %.3f us, p99 %.3f us\n",
                *handMedian - *bareMedian, *handP99 - *bareP99);
    if (*bareMedian > 0) {
      std::printf("  hand-over over bare setVideoFrame (median): %.2fx\n",
                  *handMedian / *bareMedian);
    }
  }
  if (const auto behind = reporter.counter(kHandOver, "behind")) {
    std::printf("  pictures behind at the view: %.0f\n", *behind);
  }
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const QGuiApplication app(argc, argv);
  common::initLogger("");
  common::setLoggerLevel(common::LogLevel::severe);
  benchmark::RegisterBenchmark(kHandOver, viewHandOver);
  benchmark::RegisterBenchmark(kBare, bareSetVideoFrame);
  const int status = bench::runBenchmarks(argc, argv, summary);
  common::shutdownLogger();
  return failed ? 1 : status;
}
