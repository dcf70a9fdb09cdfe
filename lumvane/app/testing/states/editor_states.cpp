/*
 * Pictures the controls and flight-rules pages at rest, while listening for input, after an edit,
 * after a refused save and with the touch keyboard up. Each act opens its page through open, which
 * installs a fresh settings database before the page is pushed, so the page's model finds a store
 * to write to. Edits then go through call, which reaches the model's editor by name and waits for
 * the write to land, so the picture doesn't depend on timing.
 */
#include <QMetaObject>
#include <QObject>
#include <QQuickItem>

#include <chrono>

#include "lumvane/app/settings/controls_mapping/editor_text.h"
#include "lumvane/app/testing/screenshot_states.h"
#include "lumvane/app/testing/states/settings_database.h"

namespace lumvane::uitest {
namespace {

using namespace std::chrono_literals;

void open(UiHarness& ui, const char* route) {
  SettingsDatabase::install(ui);
  ui.runtime().navigator()->push(QString::fromLatin1(route));
  ui.step(1s);
}

// The editor of the page's model `name`.
QObject* editor(UiHarness& ui, const char* name) {
  // The model is looked up by object name below the top page, so the page has to be open already.
  const QObject* const model = ui.topPage()->findChild<QObject*>(QString::fromLatin1(name));
  return model != nullptr ? model->property("editor").value<QObject*>() : nullptr;
}

// Calls an editor operation with text arguments, then lets its write land.
template <typename... Args>
void call(UiHarness& ui, const char* name, const char* method, Args... args) {
  // Each argument travels as a QString, numbers included ("-3"), because an invocation by name has
  // to match the method's parameter types.
  QMetaObject::invokeMethod(editor(ui, name), method, Q_ARG(QString, QString::fromUtf8(args))...);
  ui.scheduler().runUntil([] { return detachedSettingsWrites().size() == 0; });
  ui.step();
}

void controls(UiHarness& ui) { open(ui, "/controls"); }
void flightRules(UiHarness& ui) { open(ui, "/flight-rules"); }

void scrollControlsToEnd(UiHarness& ui) {
  controls(ui);
  QQuickItem* const list = ui.topPage()->findChild<QQuickItem*>(QStringLiteral("controlsList"));
  if (list != nullptr) {
    // Puts the end of the content at the bottom edge: content 2000 high in a list 600 high scrolls
    // to 1400.
    list->setProperty("contentY", list->property("contentHeight").toReal() - list->height());
  }
}

void capturing(UiHarness& ui) {
  controls(ui);
  call(ui, "controlsMappingModel", "startListening", "keyYawLeft");
}

void detecting(UiHarness& ui) {
  controls(ui);
  call(ui, "controlsMappingModel", "startAxisDetect", "axisRoll");
  call(ui, "controlsMappingModel", "startButtonDetect", "buttonCameraAuto");
}

// Camera Pan at -3 and Zoom Out cleared, just saved.
void edited(UiHarness& ui) {
  controls(ui);
  call(ui, "controlsMappingModel", "updateGamepadAxis", "axisCameraPan", "-3");
  call(ui, "controlsMappingModel", "clearButton", "buttonZoomOut");
  QQuickItem* const list = ui.topPage()->findChild<QQuickItem*>(QStringLiteral("controlsList"));
  if (list != nullptr) {
    list->setProperty("contentY", 420);
  }
}

void focusField(UiHarness& ui, const char* name) {
  QQuickItem* const field = ui.topPage()->findChild<QQuickItem*>(QString::fromLatin1(name));
  if (field != nullptr) {
    field->forceActiveFocus();
  }
  // The callers are the touch keyboard states, so this gives the keyboard time to come up.
  ui.step(1s);
}

void sensitivityKeyboard(UiHarness& ui) {
  controls(ui);
  focusField(ui, "sensitivityField");
}

void refusedRules(UiHarness& ui) {
  flightRules(ui);
  call(ui, "gotoConfigModel", "setSafetyGapText", "0,0");
  call(ui, "gotoConfigModel", "save");
}

void rulesKeyboard(UiHarness& ui) {
  flightRules(ui);
  focusField(ui, "safetyGapField");
}

// Constructing this global registers the states before main runs. The functions themselves run
// later, once for each picture size and on a new harness, so none may count on what an earlier one
// left behind.
const ScreenshotStateGroup editorStates({
    {"controls-defaults", {}, controls},
    {"controls-defaults-ar", arabic, controls},
    {"controls-defaults-end", {}, scrollControlsToEnd},
    {"controls-defaults-end-ar", arabic, scrollControlsToEnd},
    {"controls-capture", {}, capturing},
    {"controls-capture-ar", arabic, capturing},
    {"controls-detect", {}, detecting},
    {"controls-detect-ar", arabic, detecting},
    {"controls-saved", {}, edited},
    {"controls-saved-ar", arabic, edited},
    {"controls-touch-keyboard", touchKeyboard, sensitivityKeyboard},
    {"flight-rules-defaults", {}, flightRules},
    {"flight-rules-defaults-ar", arabic, flightRules},
    {"flight-rules-refused", {}, refusedRules},
    {"flight-rules-refused-ar", arabic, refusedRules},
    {"flight-rules-touch-keyboard", touchKeyboard, rulesKeyboard},
});

}  // namespace
}  // namespace lumvane::uitest
