/*
 * Lists the screenshot states of the logs, parameters and calibration pages. Builder functions
 * take the data of a state and return closures that the harness can call later, so one page
 * appears in many variants. The logs states write or remove the log file before they open the
 * page, the parameter states run a simulated drone over loopback, and the calibration states
 * replace a status text provider with a shared observable. Page models are found by object name
 * and driven through Qt's meta-object calls, so the strings here must match the names the models
 * use.
 */
#include <QFile>
#include <QQuickItem>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/async/observable.h"
#include "common/testing/spin.h"
#include "lumvane/app/providers/vehicle_state_providers.h"
#include "lumvane/app/testing/loopback_drone.h"
#include "lumvane/app/testing/screenshot_states.h"

namespace lumvane::uitest {
namespace {

using Configure = std::function<void(UiHarness::Options&)>;
using Act = std::function<void(UiHarness&)>;

Configure tools(Configure configure = {}) {
  return [configure = std::move(configure)](UiHarness::Options& options) {
    // Calling an empty std::function throws, so tools() without an argument has to be caught here.
    // It then leaves the options as they are.
    if (configure) {
      configure(options);
    }
  };
}

// The two lines that start with # have no time or level of their own and follow the SEVERE entry
// as its stack trace. The text also holds letters outside ASCII, so its size in bytes is larger
// than its count of characters.
const char* const kMixedLog =
    "[2026-12-16T09:58:01.120] [INFO] [app] Application started (version 0.0.2)\n"
    "[2026-12-16T09:58:01.342] [FINE] [app] Database opened at app.db\n"
    "[2026-12-16T09:58:02.001] [WARNING] [app] Network interface 10.20.0.4 not found\n"
    "[2026-12-16T09:58:04.517] [SEVERE] [app] Failed to arm drone. Timeout\n"
    "#0 DroneController::arm drone_controller.cpp:212\n"
    "#1 FlightButtonsState::press flight_buttons_state.cpp:88\n"
    "[2026-12-16T09:58:05.002] [INFO] [app] Telemetry from Ünïcödé drone «A000001» — 12 msg/s\n"
    "[2026-12-16T09:58:06.210] [CONFIG] [app] Tile cache at 142 MiB\n";

QObject* logsViewer(UiHarness& ui) {
  QQuickItem* const page = ui.topPage();
  // The result is null both without a page and when no child has this object name, so callers have
  // to check it.
  return page != nullptr ? page->findChild<QObject*>(QStringLiteral("logsViewerModel")) : nullptr;
}

// The read runs on a worker; its result then reaches the page through the loop.
void waitForLoad(UiHarness& ui) {
  ui.step();
  if (QObject* const viewer = logsViewer(ui); viewer != nullptr) {
    // The condition steps the harness itself, so the loop keeps running and can deliver the
    // worker's result while this waits. The outcome of the wait is dropped, and the state goes on
    // either way.
    static_cast<void>(common::spinUntil([&] {
      ui.step();
      return !viewer->property("loading").toBool();
    }));
  }
  ui.step(std::chrono::milliseconds(100));
}

// A chip of -1 means that no chip is tapped; values from 0 up are passed to the model as an index.
// The log is moved into the closure, which outlives this call.
Act openLogs(std::string log, int chip = -1) {
  return [log = std::move(log), chip](UiHarness& ui) {
    QFile file(QString::fromStdString(ui.logPath()));
    // The file is written and closed before the page opens, since the page reads it while loading.
    // Truncate removes what an earlier run left there.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      file.write(log.data(), static_cast<qint64>(log.size()));
      file.close();
    }
    ui.runtime().navigator()->push("/logs");
    waitForLoad(ui);
    // The chips are a repeater's items, which a search by object name does not reach.
    if (QObject* const viewer = logsViewer(ui); chip >= 0 && viewer != nullptr) {
      // The method is looked up by name at run time. If it is renamed or takes another type, the
      // code still compiles, the call fails and the picture shows the list without the chip's
      // effect.
      QMetaObject::invokeMethod(viewer, "tapChip", Q_ARG(int, chip));
      ui.step();
    }
  };
}

void consoleOnly(UiHarness::Options& options) {
  // This is a successful result that holds an empty path, not an error.
  options.logFilePath = [] { return common::Result<std::string>(std::string()); };
}

void consoleOnlyArabic(UiHarness::Options& options) {
  consoleOnly(options);
  arabic(options);
}

void missingLog(UiHarness& ui) {
  // The file goes before the page opens, so that the page's first read already finds nothing. It
  // does no harm if there was no file.
  QFile::remove(QString::fromStdString(ui.logPath()));
  ui.runtime().navigator()->push("/logs");
  waitForLoad(ui);
}

// The drone's status texts, set by a state once the page is open.
common::Observable<std::optional<std::string>>& statusText() {
  // One observable serves all calibration states in the process and outlives each container that
  // watches it. A text set by one state is therefore still there for the next, until
  // openCalibration clears it.
  static common::Observable<std::optional<std::string>> text(std::nullopt);
  return text;
}
const common::Provider<std::optional<std::string>> fakeStatusText([](common::Ref& ref) {
  return ref.watch(statusText());
});

Configure calibration(QSize size, bool inArabic = false) {
  // The size and language are captured by value because the closure runs after this function has
  // returned.
  return tools([size, inArabic](UiHarness::Options& options) {
    options.size = size;
    if (inArabic) {
      arabic(options);
    }
    // The override is made while the container is being prepared, before the page can read the
    // provider. From then on the page gets its text from statusText().
    options.prepareContainer = [](common::ProviderContainer& container) {
      container.overrideWith(totalStatusTextProvider, fakeStatusText);
    };
  });
}

void openCalibration(UiHarness& ui) {
  // Clears the text of an earlier state, so the page opens empty and the text below reaches it as
  // a change.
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

// A drone on loopback that lives as long as the harness's window, so that it is gone before the
// harness's services.
class WindowDrone : public QObject {
 public:
  // QObject is the base only for the sake of its parent, which deletes the drone. There are no
  // signals or slots, so the class needs no Q_OBJECT.
  explicit WindowDrone(UiHarness& ui) : drone(ui.services()) {}
  testing_support::LoopbackDrone drone;
};

// These numbers choose the kind of request to which a reply policy applies. Other kinds are still
// answered as before.
constexpr std::uint8_t kParameterRequest = 16;
constexpr std::uint8_t kParameterWrite = 18;

simdrone::SimParameter int32Parameter(std::string name, std::int32_t value, std::int32_t fallback,
                                      std::int64_t space = 3) {
  // The second field tells the type of the raw bytes beside it: 0 here for int32, 2 below for
  // float64. It has to agree with the type given to bytesOf, which is why each type has its own
  // function.
  return {std::move(name), 0, testing_support::bytesOf(value), testing_support::bytesOf(fallback),
          space};
}

simdrone::SimParameter float64Parameter(std::string name, double value, double fallback) {
  return {std::move(name), 2, testing_support::bytesOf(value), testing_support::bytesOf(fallback),
          3};
}

std::vector<simdrone::SimParameter> sampleParameters() {
  using testing_support::float32Parameter;
  // Rows whose value differs from the default stand among rows where both are equal. The actions
  // below name HOVER_THRUST, GAIN_ROLL_P and VEL_Z_UP_MAX, so renaming one of these here breaks
  // them without a compile error. SYS_BOOT_COUNT is the only row with space 0.
  std::vector<simdrone::SimParameter> parameters = {
      float32Parameter("GAIN_ROLL_P", 0.18F, 0.15F),
      float32Parameter("GAIN_PITCH_P", 0.15F, 0.15F),
      float32Parameter("GAIN_YAW_P", 0.2F, 0.2F),
      float32Parameter("HOVER_THRUST", 0.42F, 0.5F),
      float32Parameter("RTH_ALTITUDE_M", 60, 60),
      float32Parameter("TILT_MAX_DEG", 35, 35),
      float32Parameter("VEL_XY_MAX", 12.5F, 12.5F),
      float32Parameter("VEL_Z_UP_MAX", 3, 3),
      float32Parameter("LAND_SPEED", 0.7F, 0.7F),
      float32Parameter("GEOFENCE_RADIUS", 500, 500),
      float32Parameter("RC_DEADZONE", 0.015625F, 0.02F),
      float32Parameter("MAG_DECLINATION", 4.25F, 0),
      int32Parameter("BATTERY_CELLS", 6, 4),
      int32Parameter("LINK_TIMEOUT_MS", 1500, 1500),
      int32Parameter("FAILSAFE_ACTION", 2, 2),
      int32Parameter("LED_BRIGHTNESS", 80, 80),
      float64Parameter("HOME_LAT_OFFSET", 0.001953125, 0),
      float64Parameter("BARO_QNH_HPA", 1013.25, 1013.25),
      int32Parameter("SYS_BOOT_COUNT", 152, 0, 0),
  };
  // Adds twelve rows to the nineteen above, 31 in all. The motor number is i % 4 + 1, so i = 4
  // gives MOTOR_1_TRIM_4 and i = 5 gives MOTOR_2_TRIM_5, the only one of them that differs from
  // its default. The last number keeps the names distinct.
  for (int i = 1; i <= 12; ++i) {
    parameters.push_back(
        float32Parameter("MOTOR_" + std::to_string(i % 4 + 1) + "_TRIM_" + std::to_string(i),
                         i == 5 ? 0.05F : 0, 0));
  }
  return parameters;
}

QObject* parameterTable(UiHarness& ui) {
  QQuickItem* const page = ui.topPage();
  return page != nullptr ? page->findChild<QObject*>(QStringLiteral("parameterTableModel"))
                         : nullptr;
}

// Opens the page over a drone answering as `prepare` sets it up, and waits for its first load
// (at most 10 s of virtual time when the drone stays silent).
Act openParameters(std::function<void(simdrone::SimVehicle&)> prepare = {},
                   std::function<void(UiHarness&, QObject&)> then = {}) {
  return [prepare = std::move(prepare), then = std::move(then)](UiHarness& ui) {
    auto holder = std::make_unique<WindowDrone>(ui);
    // If the drone cannot start, the holder deletes it and the page is not opened.
    if (!holder->drone.start(ui.scheduler())) {
      return;
    }
    // The table and the reply policies are set before the drone is activated, so they already hold
    // for the page's first request.
    simdrone::ParameterTable table;
    table.parameters = sampleParameters();
    holder->drone.link().vehicle().setParameters(std::move(table));
    if (prepare) {
      prepare(holder->drone.link().vehicle());
    }
    holder->drone.activate();
    // Ownership passes to the window: the parent is set first, and then the unique_ptr lets go
    // without deleting. A failed start returns before this and leaves nothing behind.
    holder->setParent(&ui.window());
    static_cast<void>(holder.release());
    ui.runtime().navigator()->push(QStringLiteral("/parameters"));
    ui.step();
    QObject* const model = parameterTable(ui);
    if (model == nullptr) {
      return;
    }
    const auto step = [&ui](common::Duration duration) { ui.step(duration); };
    // The result is dropped because running into the limit is a valid end: with silentDrone no
    // parameter request is answered, and the picture is taken after the wait.
    static_cast<void>(testing_support::runOnLoopbackWith(
        step, [model] { return !model->property("loading").toBool(); }, std::chrono::seconds(10)));
    if (then) {
      then(ui, *model);
      // The condition is never true, so this runs for its full 300 ms. It keeps both the loopback
      // traffic and the UI going, so that what the action started can show.
      static_cast<void>(testing_support::runOnLoopbackWith(
          step, [] { return false; }, std::chrono::milliseconds(300)));
    }
  };
}

void startEdit(QObject& model, const char* name) {
  const QString parameter = QString::fromLatin1(name);
  int index = -1;
  // The row is looked up by name, since its index in the model need not be its place in
  // sampleParameters(). The index stays -1 if the call fails.
  QMetaObject::invokeMethod(&model, "indexOf", Q_RETURN_ARG(int, index), Q_ARG(QString, parameter));
  QMetaObject::invokeMethod(&model, "startEdit", Q_ARG(QString, parameter), Q_ARG(int, index));
}

void typeInto(QObject& model, const char* name, const QString& text) {
  QVariantMap shown;
  // The model's answer is received but not used. The last argument is the length of the text, 5
  // for "0.1-8".
  QMetaObject::invokeMethod(&model, "edit", Q_RETURN_ARG(QVariantMap, shown),
                            Q_ARG(QString, QString::fromLatin1(name)), Q_ARG(QString, text),
                            Q_ARG(int, static_cast<int>(text.size())));
}

// One row of each state: a reset just done (green), an edit under way (blue) with the others
// dimmed, the modified ones (orange) and the plain odd and even rows.
void everyRowState(UiHarness& ui, QObject& model) {
  startEdit(model, "HOVER_THRUST");
  QMetaObject::invokeMethod(&model, "resetToDefault",
                            Q_ARG(QString, QStringLiteral("HOVER_THRUST")));
  // Waits until the model has no row in edit before the next edit starts. Without this the second
  // startEdit could meet a reset that is still on its way.
  static_cast<void>(testing_support::runOnLoopbackWith(
      [&ui](common::Duration duration) { ui.step(duration); },
      [&model] { return model.property("editingName").toString().isEmpty(); }));
  startEdit(model, "GAIN_ROLL_P");
}

void inlineError(UiHarness&, QObject& model) {
  startEdit(model, "GAIN_ROLL_P");
  // The text is not a number, and nothing is committed, so the row is still in edit when the
  // picture is taken.
  typeInto(model, "GAIN_ROLL_P", QStringLiteral("0.1-8"));
}

void busyWrite(UiHarness&, QObject& model) {
  startEdit(model, "GAIN_ROLL_P");
  typeInto(model, "GAIN_ROLL_P", QStringLiteral("0.2"));
  // Returns straight after the commit. Paired with silentWrites, the write gets no answer and the
  // row stays busy; writeAnswered uses the same steps with a drone that does answer.
  QMetaObject::invokeMethod(&model, "commit", Q_ARG(QString, QStringLiteral("GAIN_ROLL_P")));
}

void writeAnswered(UiHarness& ui, QObject& model) {
  busyWrite(ui, model);
  // An empty editingName is the sign that the write is finished and the row has left its edit.
  static_cast<void>(testing_support::runOnLoopbackWith(
      [&ui](common::Duration duration) { ui.step(duration); },
      [&model] { return model.property("editingName").toString().isEmpty(); }));
}

// VEL_Z_UP_MAX is the last of the sample names in alphabetical order, not in the order of the
// list. A new name that sorts after it would change what this state shows.
void lastRowWithKeyboard(UiHarness&, QObject& model) { startEdit(model, "VEL_Z_UP_MAX"); }

void silentDrone(simdrone::SimVehicle& vehicle) {
  simdrone::RequestPolicy never;
  never.reply = simdrone::RequestPolicy::Reply::never;
  vehicle.setPolicy(kParameterRequest, never);
}

void silentWrites(simdrone::SimVehicle& vehicle) {
  simdrone::RequestPolicy never;
  never.reply = simdrone::RequestPolicy::Reply::never;
  // Only writes go unanswered. Reads still work, so the table loads before the edit begins.
  vehicle.setPolicy(kParameterWrite, never);
}

void noMatch(UiHarness&, QObject& model) {
  // No sample name contains a space, so none can match this text.
  model.setProperty("searchText", QStringLiteral("nothing like it"));
}

void userSpaceOnly(UiHarness::Options& options) { options.config.developerModeEnabled = false; }

void withKeyboard(UiHarness::Options& options) {
  options.controlsMapping.onscreenKeyboardEnabled = true;
}

// The builder calls run when this constant is initialised, and the closures they return keep their
// own copies of the data. In logs-bad-utf8 the space after \xff ends the escape; a hex digit in
// its place would be read as part of it.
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
    {"parameters-table", tools(), openParameters()},
    {"parameters-table-ar", tools(arabic), openParameters()},
    {"parameters-user-space", tools(userSpaceOnly), openParameters()},
    {"parameters-row-states", tools(), openParameters({}, everyRowState)},
    {"parameters-row-states-ar", tools(arabic), openParameters({}, everyRowState)},
    {"parameters-inline-error", tools(), openParameters({}, inlineError)},
    {"parameters-busy", tools(), openParameters(silentWrites, busyWrite)},
    {"parameters-toast", tools(), openParameters({}, writeAnswered)},
    {"parameters-keyboard-last-row", tools(withKeyboard), openParameters({}, lastRowWithKeyboard)},
    {"parameters-loading", tools(), openParameters(silentDrone)},
    {"parameters-no-results", tools(), openParameters({}, noMatch)},
    {"calibration-wide", calibration(QSize(1280, 720)), openCalibration},
    {"calibration-narrow", calibration(QSize(420, 720)), openCalibration},
    {"calibration-ar", calibration(QSize(1280, 720), true), openCalibration},
});

}  // namespace
}  // namespace lumvane::uitest
