// A picture's way from the player to the screen through a real video view drawn by the software
// scene graph, against its floor in the same run. The view covers a 1920 x 1080 window; pictures
// are YUV 4:2:0 at the simulated drone's two sizes, 640 x 360 and 1280 x 720.
//
// picture/<size>, in turns and as CPU time of the process (the machine's other load left out):
// - the hand-over: the player publishes a picture, the drone video controller passes it on, the
//   view's scene node scales it to the drawn size and copies it onto the window, from publishing
//   it to the frame drawn. Every picture must be drawn and shown. Goal: within 1.3x of the bare
//   scale and copy;
// - the bare scale and copy: the same scaler into a buffer kept between pictures, and that buffer
//   copied once, as one block, into an image of the window's size;
// - a repaint: an overlay over the picture changes and the window draws again, the picture
//   unchanged, which must not scale it again. Goal: under 0.2x of the hand-over.

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/percentile.h"
#include "bench/support/ratio_reporter.h"
#include "common/logger/logger.h"
#include "common/state/provider_container.h"
#include "lumvane/app/providers/engine_container.h"
#include "lumvane/app/providers/station_services_provider.h"
#include "lumvane/video_gate/camera_state.h"
#include "lumvane/video_gate/player/picture.h"
#include "lumvane/video_gate/player/swscale_picture_scaler.h"
#include "lumvane/video_gate/tests/support/still_player.h"
#include "lumvane/video_gate/video_controllers/drone_video_controller.h"

namespace {

using lumvane::video_gate::Picture;
using lumvane::video_gate::PicturePtr;

constexpr QSize kWindow(1920, 1080);
constexpr std::size_t kPictures = 4;
constexpr double kHandOverGoal = 1.3;
constexpr double kRepaintGoal = 0.2;
// Luma steps between the pictures, so that each one hand over changes every pixel drawn.
constexpr int kLumaStep = 40;
constexpr int kFirstLuma = 40;

bool failed = false;

void fail(benchmark::State& state, const std::string& why) {
  failed = true;
  state.SkipWithError(why.c_str());
}

QSize sizeOf(const benchmark::State& state) {
  return {static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
}

// Grey pictures of the given size, one luma each, in planes of their own.
std::array<PicturePtr, kPictures> makePictures(QSize size) {
  std::array<PicturePtr, kPictures> pictures;
  for (std::size_t i = 0; i < kPictures; ++i) {
    const int width = size.width();
    const int height = size.height();
    const auto lumaBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    auto planes = std::make_shared<std::vector<std::uint8_t>>(lumaBytes * 3 / 2, 128);
    std::fill(planes->begin(), planes->begin() + static_cast<std::ptrdiff_t>(lumaBytes),
              static_cast<std::uint8_t>(kFirstLuma + kLumaStep * static_cast<int>(i)));
    lumvane::video_gate::PictureLayout layout;
    layout.width = width;
    layout.height = height;
    layout.pixelFormat = AV_PIX_FMT_YUV420P;
    layout.planes = {planes->data(), planes->data() + lumaBytes, planes->data() + lumaBytes * 5 / 4,
                     nullptr};
    layout.strides = {width, width / 2, width / 2, 0};
    pictures[i] =
        std::make_shared<const Picture>(layout, static_cast<std::int64_t>(i), std::move(planes));
  }
  return pictures;
}

// The station's services with a video controller over the player, and a window showing a video
// view with an overlay over it, drawn only when the benchmark asks.
class ViewWindow {
 public:
  ViewWindow() {
    services_.cameraStateNotifier = std::make_unique<lumvane::video_gate::CameraStateNotifier>();
    services_.droneVideoController = std::make_unique<lumvane::video_gate::DroneVideoController>(
        *services_.cameraStateNotifier,
        [this]() -> common::Result<std::unique_ptr<lumvane::video_gate::VideoPlayer>> {
          auto made = std::make_unique<lumvane::video_gate::testing::StillPlayer>();
          player_ = made.get();
          return std::unique_ptr<lumvane::video_gate::VideoPlayer>(std::move(made));
        });
    init_ =
        std::make_unique<common::Task<common::QxErrorPtr>>(services_.droneVideoController->init());
    QCoreApplication::processEvents();
    lumvane::provideStationServices(container_, services_);
    lumvane::setEngineContainer(engine_, container_);
    QQmlComponent component(&engine_);
    component.setData(
        "import QtQuick\nimport Lumvane.Video\nItem { anchors.fill: parent\n"
        "  VideoViewItem { anchors.fill: parent }\n"
        "  Rectangle { objectName: 'overlay'; x: 900; y: 500; width: 120; height: 80 } }",
        QUrl());
    root_.reset(qobject_cast<QQuickItem*>(component.create()));
    if (root_) {
      root_->setParentItem(window_.contentItem());
      overlay_ = root_->findChild<QQuickItem*>(QStringLiteral("overlay"));
    }
    window_.resize(kWindow);
    window_.show();
    QObject::connect(&window_, &QQuickWindow::frameSwapped, &window_, [this] { ++frames_; });
    QCoreApplication::processEvents();
    draw();
  }
  ~ViewWindow() { root_.reset(); }
  ViewWindow(const ViewWindow&) = delete;
  ViewWindow& operator=(const ViewWindow&) = delete;

  [[nodiscard]] bool ready() const {
    return init_->done() && player_ != nullptr && root_ != nullptr && overlay_ != nullptr &&
           window_.isExposed() && frames_ > 0 &&
           services_.droneVideoController->picture().listenerCount() == 1;
  }
  lumvane::video_gate::testing::StillPlayer& player() { return *player_; }
  QQuickItem& overlay() { return *overlay_; }
  [[nodiscard]] int frames() const noexcept { return frames_; }

  // Draws a frame now, as the window's next update would.
  void draw() {
    QEvent update(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(&window_, &update);
  }
  QImage grab() { return window_.grabWindow(); }

 private:
  lumvane::StationServices services_;
  lumvane::video_gate::testing::StillPlayer* player_ = nullptr;
  std::unique_ptr<common::Task<common::QxErrorPtr>> init_;
  common::ProviderContainer container_;
  QQmlEngine engine_;
  QQuickWindow window_;
  std::unique_ptr<QQuickItem> root_;
  QQuickItem* overlay_ = nullptr;
  int frames_ = 0;
};

// The CPU time the process has used, in microseconds: what Qt hands to threads of its own counts,
// the machine's other load does not.
double cpuMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// The luma of a quarter of the window in from its corner, where nothing lies over the picture.
int shownLuma(ViewWindow& window) {
  const QImage shown = window.grab();
  return qGray(shown.pixel(kWindow.width() / 4, kWindow.height() / 4));
}

// What limited-range luma `y` shows as: the scaler spreads 16-235 over 0-255.
int expectedGrey(int y) { return (y - 16) * 255 / 219; }

int lumaOf(std::size_t picture) {
  return kFirstLuma + kLumaStep * static_cast<int>(picture % kPictures);
}

// Each iteration: a hand-over, the bare scale and copy of the same picture, and a repaint of the
// overlay; taken in turns, so that all three meet the same machine.
void picture(benchmark::State& state) {
  ViewWindow window;
  if (!window.ready()) {
    fail(state, "the video view did not start");
    return;
  }
  const std::array<PicturePtr, kPictures> pictures = makePictures(sizeOf(state));
  lumvane::video_gate::SwscalePictureScaler scaler;
  QImage scaled(kWindow, QImage::Format_RGB32);
  QImage screen(kWindow, QImage::Format_RGB32);
  std::vector<double> handOvers;
  std::vector<double> bare;
  std::vector<double> repaints;
  std::size_t handed = 0;
  int wrong = 0;
  const int framesBefore = window.frames();
  for (auto _ : state) {
    const PicturePtr& next = pictures[handed % kPictures];
    double start = cpuMicroseconds();
    window.player().show(next);
    window.draw();
    handOvers.push_back(cpuMicroseconds() - start);

    start = cpuMicroseconds();
    if (!scaler.scale(*next, scaled.bits(), static_cast<int>(scaled.bytesPerLine()), scaled.width(),
                      scaled.height())) {
      fail(state, "the scaler failed");
      return;
    }
    std::memcpy(screen.bits(), scaled.constBits(), static_cast<std::size_t>(scaled.sizeInBytes()));
    bare.push_back(cpuMicroseconds() - start);

    start = cpuMicroseconds();
    window.overlay().setProperty("color", QColor(handed % 2 == 0 ? Qt::red : Qt::blue));
    window.draw();
    repaints.push_back(cpuMicroseconds() - start);
    ++handed;
    // Now and then, outside the timing: the window shows the picture just handed over.
    if (handed % 16 == 1) {
      wrong += std::abs(shownLuma(window) - expectedGrey(lumaOf(handed - 1))) > 3 ? 1 : 0;
    }
  }
  state.counters["hand_over_us"] = bench::percentile(handOvers, 0.5);
  state.counters["hand_over_p99_us"] = bench::percentile(handOvers, 0.99);
  state.counters["bare_us"] = bench::percentile(bare, 0.5);
  state.counters["repaint_us"] = bench::percentile(repaints, 0.5);
  const int drawn = window.frames() - framesBefore;
  if (drawn != 2 * static_cast<int>(handed) || wrong != 0) {
    fail(state, std::to_string(handed) + " pictures handed over and as many repaints, " +
                    std::to_string(drawn) + " frames drawn, " + std::to_string(wrong) +
                    " pictures not shown as handed over");
  }
}

std::string named(int width, int height) {
  return "picture/" + std::to_string(width) + "x" + std::to_string(height);
}

constexpr std::array<std::array<int, 2>, 2> kSizes{{{640, 360}, {1280, 720}}};

void summary(const bench::RatioReporter& reporter) {
  std::printf("\nA picture onto a 1920 x 1080 window, median CPU time in microseconds:\n");
  for (const auto& [width, height] : kSizes) {
    std::string run = named(width, height);
    for (const auto& [name, ran] : reporter.runs()) {
      if (name.starts_with(run + "/")) {
        run = name;
      }
    }
    const auto handOver = reporter.counter(run, "hand_over_us");
    const auto handOverP99 = reporter.counter(run, "hand_over_p99_us");
    const auto bare = reporter.counter(run, "bare_us");
    const auto repaint = reporter.counter(run, "repaint_us");
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::optional<double> handRatio;
    std::optional<double> repaintRatio;
    if (handOver && handOverP99 && bare && repaint && *bare > 0 && *handOver > 0) {
      handRatio = *handOver / *bare;
      repaintRatio = *repaint / *handOver;
      std::printf(
          "  %s: hand-over %.1f (p99 %.1f), bare scale and copy %.1f, overlay repaint %.1f\n",
          size.c_str(), *handOver, *handOverP99, *bare, *repaint);
    }
    reporter.goals().check(size + ": hand-over / the bare scale and copy", handRatio,
                           bench::Bound::atMost, kHandOverGoal, "x");
    reporter.goals().check(size + ": repaint / the hand-over", repaintRatio, bench::Bound::below,
                           kRepaintGoal, "x");
  }
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  const QGuiApplication app(argc, argv);
  common::initLogger("");
  common::setLoggerLevel(common::LogLevel::severe);
  for (const auto& [width, height] : kSizes) {
    benchmark::RegisterBenchmark(named(width, height).c_str(), picture)
        ->Args({width, height})
        ->MinTime(2.0);
  }
  const int status = bench::runBenchmarks(argc, argv, summary);
  common::shutdownLogger();
  return failed ? 1 : status;
}
