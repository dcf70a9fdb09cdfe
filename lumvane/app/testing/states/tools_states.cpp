#include <QFile>
#include <QQuickItem>
#include <QThreadPool>

#include <chrono>
#include <functional>
#include <string>

#include "common/async/observable.h"
#include "lumvane/app/providers/vehicle_state_providers.h"
#include "lumvane/app/testing/screenshot_states.h"
#include "lumvane/app/widgets/map/parameter_settings_dialog/tool_screens.h"

namespace lumvane::uitest {
namespace {

using Configure = std::function<void(UiHarness::Options&)>;
using Act = std::function<void(UiHarness&)>;

Configure tools(Configure configure = {}) {
  return [configure = std::move(configure)](UiHarness::Options& options) {
    registerToolScreenTypes();
    if (configure) {
      configure(options);
    }
  };
}

const char* const kMixedLog =
    "[2026-12-16T09:58:01.120] [INFO] [app] Application started (version 0.0.2)\n"
    "[2026-12-16T09:58:01.342] [FINE] [app] Database opened at app.db\n"
    "[2026-12-16T09:58:02.001] [WARNING] [app] Network interface 10.20.0.4 not found\n"
    "[2026-12-16T09:58:04.517] [SEVERE] [app] Failed to arm drone. Timeout\n"
    "#0 DroneController::arm drone_controller.cpp:212\n"
    "#1 FlightButtonsState::press flight_buttons_state.cpp:88\n"
    "[2026-12-16T09:58:05.002] [INFO] [app] Telemetry from Ünïcödé drone «A000001» — 12 msg/s\n"
    "[2026-12-16T09:58:06.210] [CONFIG] [app] Tile cache at 142 MiB\n";

// The read runs on the worker pool; its result then reaches the page through the loop.
void waitForLoad(UiHarness& ui) {
  ui.step();
  QThreadPool::globalInstance()->waitForDone(10000);
  ui.step(std::chrono::milliseconds(100));
}

Act openLogs(std::string log, int chip = -1) {
  return [log = std::move(log), chip](UiHarness& ui) {
    QFile file(QString::fromStdString(ui.logPath()));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      file.write(log.data(), static_cast<qint64>(log.size()));
      file.close();
    }
    ui.runtime().navigator()->push("/logs");
    waitForLoad(ui);
    if (chip >= 0) {
      QQuickItem* const item = ui.find(QStringLiteral("chip%1").arg(chip));
      if (item != nullptr) {
        ui.click(item->mapToScene(QPointF(item->width() / 2, item->height() / 2)));
        ui.step();
      }
    }
  };
}

void consoleOnly(UiHarness::Options& options) {
  options.logFilePath = [] { return common::Result<std::string>(std::string()); };
}

void consoleOnlyArabic(UiHarness::Options& options) {
  consoleOnly(options);
  arabic(options);
}

void missingLog(UiHarness& ui) {
  QFile::remove(QString::fromStdString(ui.logPath()));
  ui.runtime().navigator()->push("/logs");
  waitForLoad(ui);
}

// The drone's status texts, set by a state once the page is open.
common::Observable<std::optional<std::string>>& statusText() {
  static common::Observable<std::optional<std::string>> text(std::nullopt);
  return text;
}
const common::Provider<std::optional<std::string>> fakeStatusText([](common::Ref& ref) {
  return ref.watch(statusText());
});

Configure calibration(QSize size, bool inArabic = false) {
  return tools([size, inArabic](UiHarness::Options& options) {
    options.size = size;
    if (inArabic) {
      arabic(options);
    }
    options.prepareContainer = [](common::ProviderContainer& container) {
      container.overrideWith(totalStatusTextProvider, fakeStatusText);
    };
  });
}

void openCalibration(UiHarness& ui) {
  statusText().set(std::nullopt);
  ui.runtime().navigator()->push("/calibration");
  ui.step();
  std::string text;
  for (int line = 0; line < 80; ++line) {
    text += "[cal] gyro: sample " + std::to_string(line) + " of 80, offset 0.0" +
            std::to_string(line % 10) + "\n";
  }
  text += "[cal] gyro: calibration done\n";
  statusText().set(text);
  ui.step(std::chrono::milliseconds(50));
  ui.step(std::chrono::milliseconds(400));
}

const ScreenshotStateGroup toolsStates({
    {"logs-mixed", tools(), openLogs(kMixedLog)},
    {"logs-mixed-ar", tools(arabic), openLogs(kMixedLog)},
    {"logs-chip-error", tools(), openLogs(kMixedLog, 3)},
    {"logs-chip-debug", tools(), openLogs(kMixedLog, 0)},
    {"logs-no-entries", tools(), openLogs("[t] [INFO] [app] only info\n", 2)},
    {"logs-console-only", tools(consoleOnly), openLogs("")},
    {"logs-console-only-ar", tools(consoleOnlyArabic), openLogs("")},
    {"logs-missing", tools(), missingLog},
    {"logs-bad-utf8", tools(), openLogs("[t] [INFO] [app] bad \xff byte\n")},
    {"parameters-no-drone", tools(),
     [](UiHarness& ui) { ui.runtime().navigator()->push("/parameters"); }},
    {"parameters-no-drone-ar", tools(arabic),
     [](UiHarness& ui) { ui.runtime().navigator()->push("/parameters"); }},
    {"calibration-wide", calibration(QSize(1280, 720)), openCalibration},
    {"calibration-narrow", calibration(QSize(420, 720)), openCalibration},
    {"calibration-ar", calibration(QSize(1280, 720), true), openCalibration},
});

}  // namespace
}  // namespace lumvane::uitest
