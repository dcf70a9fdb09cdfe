/*
 * Lists the screenshot states of the app's shell: the root page, settings, notices, the
 * performance overlay, the touch keyboard, the flight screen and failed starts. Each entry joins a
 * name with a function that edits the harness options and an action that drives the running UI,
 * and an empty pair of braces leaves that part out. Small option functions are called from others
 * to add a language on top of a setup. Failed starts are made by putting functions that return
 * errors into the option hooks.
 */
#include "lumvane/app/testing/screenshot_states.h"

#include <chrono>
#include <vector>

#include <QQmlComponent>
#include <QQuickItem>
#include <QTemporaryDir>

#include "lumvane/l10n/localization.h"
#include "lumvane/notices/user_error_bus.h"
#include "lumvane/support/profile_lock.h"

namespace lumvane::uitest {
namespace {

using namespace std::chrono_literals;

common::Task<common::QxErrorPtr> failToStart(common::ProviderContainer& /*container*/) {
  std::string trace;
  for (int frame = 0; frame < 40; ++frame) {
    trace += "#" + std::to_string(frame) +
             " lumvane/storage/app_database.cpp:" + std::to_string(120 + frame) +
             " AppDatabase::open\n";
  }
  co_return common::UserError::create(
      "Failed to open the database",
      common::InternalError::create("file is not a database", trace));
}

// A focused text field on the page, which brings up the touch keyboard where its input method
// was selected at start.
void focusTextField(UiHarness& ui) {
  QQmlComponent component(ui.runtime().engine());
  component.setData(
      "import QtQuick\nimport QtQuick.Controls\n"
      "TextField { x: 40; y: 40; width: 400; placeholderText: \"Drone name\" }",
      QUrl());
  auto* const field = qobject_cast<QQuickItem*>(component.create());
  // The result is null when the QML does not compile or a module is missing, and the page then
  // stays without the field.
  if (field == nullptr) {
    return;
  }
  // Two parents are needed: the QObject parent deletes the field with the page, and the item
  // parent puts it into the page's visual tree, without which it would not be drawn.
  field->setParent(ui.topPage());
  field->setParentItem(ui.topPage());
  field->forceActiveFocus();
  ui.step();
  QMetaObject::invokeMethod(field, "forceActiveFocus");
}

// The profile's lock as this process already holds it, the way another station would.
common::Result<std::unique_ptr<ProfileLock>> heldProfile() {
  // Both statics last until the process ends, so the second acquire below meets a lock that is
  // still held. They are destroyed in reverse order: first the lock, then the folder it lies in.
  static const QTemporaryDir profile;
  static const auto held = ProfileLock::acquire(profile.path().toStdString(), "held");
  return ProfileLock::acquire(profile.path().toStdString(),
                              l10n().anotherStationRunning().toStdString());
}

common::Result<std::string> noLogFolder() {
  return common::InternalError::create("Cannot create the folder /home/pilot/.local/share/logs");
}

void noAddress(UiHarness::Options& options) { options.config.networkInterfaceIp = ""; }

void noAddressArabic(UiHarness::Options& options) {
  noAddress(options);
  arabic(options);
}

void noAddressSpanish(UiHarness::Options& options) {
  noAddress(options);
  options.config.languageCode = "es";
}

// ARM without a drone, wherever the language puts the button.
void armWithoutDrone(UiHarness& ui) {
  // When the button is not found nothing is clicked, and the state goes on without an error.
  if (QQuickItem* const arm = ui.findItem(QStringLiteral("flightButton_arm"))) {
    ui.click(arm->mapToScene(QPointF(arm->width() / 2, arm->height() / 2)));
  }
}

// A tap at the middle of the flight screen's inset.
void tapInset(UiHarness& ui) {
  // In a window of 1280 by 720 the tap lands at x = 8 + 128 = 136 and y = 720 - 8 - 90 = 622. The
  // point counts from the left and bottom edges in the Arabic state too.
  const QSize size = ui.window().size();
  ui.click(QPointF(8 + 0.1 * size.width(), size.height() - 8 - 0.125 * size.height()));
}

// An address that is always listed: no banner covers the menu button.
void listedAddress(UiHarness::Options& options) { options.config.networkInterfaceIp = "127.0.0.1"; }

// A fixed point in the window, used for both languages, so the button has to lie under it in each.
void tapMenuButton(UiHarness& ui) { ui.click(QPointF(35, 35)); }

// The overlay with its charts filled by frames drawn one after another.
void overlayFrames(UiHarness& ui) {
  // This is a toggle, so the overlay must be off when the action starts.
  ui.runtime().appFacade()->toggleShowPerformanceOverlay();
  for (int frame = 0; frame < 30; ++frame) {
    // Only the drawing matters here, so the grabbed picture is dropped. Thirty rounds of 16 ms
    // move the harness on by 480 ms.
    static_cast<void>(ui.grab());
    ui.step(16ms);
  }
}

const ScreenshotStateGroup shellStates({
    {"root", {}, {}},
    {"root-ar", arabic, {}},
    {"settings-placeholder",
     {},
     [](UiHarness& ui) { ui.runtime().navigator()->push("/settings"); }},
    {"settings-placeholder-ar", arabic,
     [](UiHarness& ui) { ui.runtime().navigator()->push("/settings"); }},
    {"notice-error",
     {},
     [](UiHarness& /*ui*/) { reportUserErrorStr("Failed to arm drone. Reason: <b>No link</b>"); }},
    {"notice-info-ar", arabic, [](UiHarness& /*ui*/) { reportUserStr("Photo saved"); }},
    {"performance-overlay", {}, overlayFrames},
    {"performance-overlay-ar", arabic, overlayFrames},
    {"touch-keyboard", touchKeyboard, focusTextField},
    {"touch-keyboard-ar",
     [](UiHarness::Options& options) {
       touchKeyboard(options);
       arabic(options);
     },
     focusTextField},
    {"flight-no-address", noAddress, {}},
    {"flight-no-address-ar", noAddressArabic, {}},
    {"flight-lost-banner", {}, {}},
    {"flight-menu", listedAddress, tapMenuButton},
    {"flight-menu-ar",
     [](UiHarness::Options& options) {
       listedAddress(options);
       arabic(options);
     },
     tapMenuButton},
    {"flight-map-main", noAddress, tapInset},
    {"flight-map-main-ar", noAddressArabic, tapInset},
    {"flight-no-drone-notice", noAddress, armWithoutDrone},
    {"flight-no-drone-notice-es", noAddressSpanish, armWithoutDrone},
    {"flight-no-drone-notice-ar", noAddressArabic, armWithoutDrone},
    {"startup-error", [](UiHarness::Options& options) { options.services.init = failToStart; }, {}},
    {"startup-error-profile-held",
     [](UiHarness::Options& options) { options.lockProfile = heldProfile; },
     {}},
    {"log-folder-failure",
     [](UiHarness::Options& options) { options.logFilePath = noLogFolder; },
     {}},
});

}  // namespace

}  // namespace lumvane::uitest
