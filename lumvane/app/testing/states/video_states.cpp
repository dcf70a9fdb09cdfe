#include <QFont>
#include <QImage>
#include <QPainter>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <array>
#include <memory>

#include "lumvane/app/providers/station_services_provider.h"
#include "lumvane/app/testing/screenshot_states.h"
#include "lumvane/app/video/quick/video_view_item.h"
#include "lumvane/video_gate/camera_state.h"
#include "lumvane/video_gate/player/picture.h"
#include "lumvane/video_gate/player/video_player.h"
#include "lumvane/video_gate/tests/support/still_player.h"
#include "lumvane/video_gate/video_controllers/drone_video_controller.h"

namespace lumvane::uitest {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// What a 1280 x 800 view crops off each side of a 16:9 picture, in picture pixels.
constexpr int kCropped = 96;

// Colour bars over the width, a grey ramp, a grid, a centred circle and cross, a red border; the
// columns a 1280 x 800 view crops are yellow and the first ones it shows red, so a centred crop
// shows red all round and no yellow.
QImage testPattern() {
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  image.fill(Qt::black);
  QPainter painter(&image);
  constexpr std::array<QRgb, 8> kBars{0xFFFFFFFF, 0xFFFFFF00, 0xFF00FFFF, 0xFF00FF00,
                                      0xFFFF00FF, 0xFFFF0000, 0xFF0000FF, 0xFF202020};
  const int barWidth = kWidth / static_cast<int>(kBars.size());
  for (std::size_t i = 0; i < kBars.size(); ++i) {
    painter.fillRect(static_cast<int>(i) * barWidth, 0, barWidth, 720, QColor::fromRgba(kBars[i]));
  }
  for (int x = 0; x < kWidth; ++x) {
    painter.setPen(QColor::fromHsv(0, 0, 255 * x / (kWidth - 1)));
    painter.drawLine(x, 720, x, 900);
  }
  painter.setPen(QPen(QColor(0xFF808080), 2));
  for (int x = 0; x < kWidth; x += 120) {
    painter.drawLine(x, 900, x, kHeight);
  }
  for (int y = 900; y < kHeight; y += 60) {
    painter.drawLine(0, y, kWidth, y);
  }
  painter.fillRect(0, 0, kCropped, kHeight, QColor(0xFFFFD400));
  painter.fillRect(kWidth - kCropped, 0, kCropped, kHeight, QColor(0xFFFFD400));
  painter.fillRect(kCropped, 0, 12, kHeight, Qt::red);
  painter.fillRect(kWidth - kCropped - 12, 0, 12, kHeight, Qt::red);
  painter.setPen(QPen(Qt::red, 8));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRect(4, 4, kWidth - 8, kHeight - 8));
  painter.setPen(QPen(Qt::white, 6));
  painter.drawEllipse(QPoint(kWidth / 2, kHeight / 2), 420, 420);
  painter.drawLine(kWidth / 2 - 60, kHeight / 2, kWidth / 2 + 60, kHeight / 2);
  painter.drawLine(kWidth / 2, kHeight / 2 - 60, kWidth / 2, kHeight / 2 + 60);
  QFont font = painter.font();
  font.setPixelSize(56);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRect(0, 940, kWidth, 100), Qt::AlignCenter, QStringLiteral("1920 x 1080"));
  return image;
}

// The pattern as a picture of the screen's own pixel layout, which the scaler reads as it reads
// a decoded one.
video_gate::PicturePtr testPatternPicture() {
  auto image = std::make_shared<const QImage>(testPattern());
  video_gate::PictureLayout layout;
  layout.width = image->width();
  layout.height = image->height();
  layout.pixelFormat = AV_PIX_FMT_RGB32;
  layout.planes[0] = image->constBits();
  layout.strides[0] = static_cast<int>(image->bytesPerLine());
  return std::make_shared<const video_gate::Picture>(layout, 0, std::move(image));
}

common::Task<common::QxErrorPtr> startTestPattern(common::ProviderContainer& container) {
  StationServices& services = *container.read(stationServicesProvider);
  services.cameraStateNotifier = std::make_unique<video_gate::CameraStateNotifier>();
  services.droneVideoController = std::make_unique<video_gate::DroneVideoController>(
      *services.cameraStateNotifier,
      []() -> common::Result<std::unique_ptr<video_gate::VideoPlayer>> {
        return std::unique_ptr<video_gate::VideoPlayer>(
            std::make_unique<video_gate::testing::StillPlayer>(testPatternPicture()));
      });
  return services.droneVideoController->init();
}

void testPatternView(UiHarness::Options& options) {
  options.size = QSize(1280, 800);
  options.config.networkInterfaceIp = "127.0.0.1";
  options.services.init = startTestPattern;
}

void testPatternViewArabic(UiHarness::Options& options) {
  testPatternView(options);
  arabic(options);
}

const ScreenshotStateGroup videoStates({
    {"video-test-pattern", testPatternView, {}},
    {"video-test-pattern-ar", testPatternViewArabic, {}},
});

}  // namespace
}  // namespace lumvane::uitest
