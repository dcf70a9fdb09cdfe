/*
 * Drives the controls editor and the flight-rules editor in a real window, with clicks and keys as
 * input and item texts, stored settings and notices as output. Each test opens a route, acts on
 * items found by object name, and steps the harness's scheduler so that timed windows and page
 * changes take place. Settings writes run detached from the page, so settle() has to come before
 * checks that depend on a finished save. The fixture puts a database in a temporary directory and
 * a fake game-pad host beneath the screens.
 */
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <gmock/gmock.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/channel/manual_controls.h"
#include "lumvane/app/providers/tests/installed_settings.h"
#include "lumvane/app/settings/controls_mapping/editor_text.h"
#include "lumvane/app/settings/tests/goto_settings_refusals.h"
#include "lumvane/app/testing/ui_harness.h"
#include "lumvane/manual_controls/gamepad_events_service.h"
#include "lumvane/manual_controls/tests/fake_gamepad_host.h"
#include "lumvane/notices/user_error_bus.h"
#include "lumvane/storage/app_database.h"
#include "lumvane/storage/stores/controls_mapping_notifier.h"
#include "lumvane/storage/stores/goto_config_notifier.h"
#include "lumvane/storage/tests/storage_test_support.h"

// Failures name the texts.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace lumvane {
namespace {

namespace mc = common::manual_controls;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;
using uitest::UiHarness;

// Searches depth first through the visual children and returns the first match. A null start gives
// null, so a missing page counts as not found.
QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (item == nullptr) {
    return nullptr;
  }
  if (item->objectName() == name) {
    return item;
  }
  for (QQuickItem* const child : item->childItems()) {
    if (QQuickItem* const found = findItem(child, name)) {
      return found;
    }
  }
  return nullptr;
}

// Tall enough that every row of both editors is on screen without scrolling.
UiHarness::Options tallWindow() {
  UiHarness::Options options;
  // tap() clicks an item's centre without scrolling, so a row below the window's edge could not be
  // hit.
  options.size = QSize(1280, 1900);
  return options;
}

// Both editors in the application root over a migrated database, with the real game-pad event
// service (and its keyboard hook) on a fake host.
class EditorScreensTest : public testing::Test {
 public:
  EditorScreensTest() : ui_(tallWindow()) {}

  void SetUp() override {
    // The order matters: the settings are installed over the opened database, and the game-pad
    // service is put in place before a test opens a page.
    ASSERT_EQ(testing_support::await(ui_.scheduler(), database_.initialize()), nullptr);
    settings_.emplace(database_.database());
    auto& gamepad = ui_.services().gamepadService;
    gamepad = std::make_unique<GamepadEventsService>(messenger_);
    ASSERT_EQ(gamepad->initialize(), nullptr);
    // Notices are collected in the order they arrive; a test that checks several actions clears
    // the list between them.
    notices_ = userErrorEvents().listen(
        [this](const UserErrorReport& report) { noticed_.push_back(report.message); });
  }
  void TearDown() override {
    // Detached writes have to finish while the database is still open. The subscription is then
    // cancelled because its callback uses this fixture.
    settle();
    notices_.cancel();
    EXPECT_EQ(testing_support::await(ui_.scheduler(), database_.close()), nullptr);
  }

  void open(const char* route) {
    ui_.runtime().navigator()->push(QString::fromLatin1(route));
    ui_.step(1s);
  }
  QQuickItem* item(const QString& name) {
    // A missing item is recorded as a failure here, with its name, so callers need no message of
    // their own.
    QQuickItem* const found = findItem(ui_.topPage(), name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
  }
  void tap(const QString& name) {
    QQuickItem* const target = item(name);
    if (target != nullptr) {
      // The centre is computed in the item's own coordinates and then mapped to the window: an
      // item of 40 by 20 is clicked at its (20, 10).
      ui_.click(target->mapToScene(QPointF(target->width() / 2, target->height() / 2)));
    }
  }
  QString textOf(const QString& name) { return item(name)->property("text").toString(); }
  bool shown(const QString& name) {
    // Uses findItem directly, because here an absent item is a valid answer and not a failure.
    QQuickItem* const found = findItem(ui_.topPage(), name);
    return found != nullptr && found->isVisible();
  }

  // A key as the window system delivers it, through the application's event filters.
  void keyEvent(QEvent::Type type, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                bool autoRepeat = false) {
    QString text;
    // Qt's codes for A to Z equal the upper-case characters, so the code converts straight to the
    // text: Key_G gives "g", or "G" with Shift. Other keys are sent with empty text.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
      const QChar letter(static_cast<char16_t>(key));
      text = modifiers.testFlag(Qt::ShiftModifier) ? QString(letter) : QString(letter.toLower());
    }
    qt_handleKeyEvent(&ui_.window(), type, key, modifiers, text, autoRepeat);
    ui_.step();
  }
  void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    keyEvent(QEvent::KeyPress, key, modifiers);
    keyEvent(QEvent::KeyRelease, key, modifiers);
  }
  // Replaces the text of the field by typing, then presses Enter when asked.
  void type(const QString& field, const QString& text, bool enter) {
    tap(field);
    // Select all and Backspace empty the field first, so an empty text leaves it blank.
    QTest::keyClick(&ui_.window(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&ui_.window(), Qt::Key_Backspace);
    for (const QChar c : text) {
      // Characters arrive one by one, so the field can refuse some of them: "-4" typed into the
      // Yaw axis ends as "4".
      QTest::keyClick(&ui_.window(), c.toLatin1());
    }
    if (enter) {
      QTest::keyClick(&ui_.window(), Qt::Key_Return);
    }
    ui_.step();
  }

  [[nodiscard]] ControlsMapping mapping() {
    // Reads the state behind the screen, so a test can tell a stored value from one that is merely
    // displayed.
    return ui_.runtime().container()->read(controlsMappingNotifierProvider);
  }
  [[nodiscard]] GotoConfig rules() {
    return ui_.runtime().container()->read(gotoConfigNotifierProvider);
  }
  void settle() {
    // Waits until no detached write is left, then steps once so the screen can show the outcome.
    EXPECT_TRUE(ui_.scheduler().runUntil([] { return detachedSettingsWrites().size() == 0; }));
    ui_.step();
  }
  // Joins the eight key boxes in a fixed order, so one string shows the whole layout; the defaults
  // read "RFQEADWS".
  QString letters() {
    QString shown;
    for (const char* key : {"keyThrustUp", "keyThrustDown", "keyYawLeft", "keyYawRight",
                            "keyRollLeft", "keyRollRight", "keyPitchForward", "keyPitchBackward"}) {
      shown += textOf(QStringLiteral("keyBox_") + QLatin1String(key));
    }
    return shown;
  }

  // Member order carries the lifetimes: the host uses the messenger, and the database lies in the
  // temporary directory. Members are destroyed in reverse, so what is used outlives its user.
  common::Messenger messenger_;
  testing_support::FakeGamepadHost host_{messenger_};
  QTemporaryDir dir_;
  AppDatabase database_{
      [this]() -> common::Result<std::string> { return dir_.path().toStdString(); },
      readBundledAsset};
  UiHarness ui_;
  std::optional<testing_support::InstalledSettings> settings_;
  common::Subscription notices_;
  std::vector<std::string> noticed_;
};

TEST_F(EditorScreensTest, LetterCaptureFromKeysOnTheWindow) {
  using Keys = std::function<void(EditorScreensTest&)>;
  const struct {
    const char* name;
    Keys keys;
    const char* shown;  // the Thrust Up box right after the keys
    const char* bound;  // its letter once the window has ended
  } cases[] = {
      {"shifted letter",
       [](EditorScreensTest& t) {
         // Shift on its own must not end the capture. The letter then arrives as "G" but is stored
         // in lower case.
         t.keyEvent(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
         t.pressKey(Qt::Key_G, Qt::ShiftModifier);
         t.keyEvent(QEvent::KeyRelease, Qt::Key_Shift);
       },
       "G", "g"},
      {"digits, function keys, arrows, space and modifiers",
       [](EditorScreensTest& t) {
         for (const Qt::Key key :
              {Qt::Key_5, Qt::Key_F1, Qt::Key_Left, Qt::Key_Space, Qt::Key_Control, Qt::Key_Alt}) {
           t.pressKey(key);
         }
       },
       "Press key…", "r"},
      {"escape", [](EditorScreensTest& t) { t.pressKey(Qt::Key_Escape); }, "R", "r"},
      {"a letter while the sensitivity field has focus",
       [](EditorScreensTest& t) {
         // The tap moves the focus while the capture is still running; the letter must go to the
         // capture, not into the field.
         t.tap("sensitivityField");
         t.pressKey(Qt::Key_K);
       },
       "K", "k"},
  };
  open("/controls");
  for (const auto& c : cases) {
    // Starts each case from the default letter "r", so an "r" at the end means that the keys bound
    // nothing.
    tap("resetDefaults");
    settle();
    tap("keyBox_keyThrustUp");
    EXPECT_EQ(textOf("keyBox_keyThrustUp"), "Press key…") << c.name;
    c.keys(*this);
    EXPECT_EQ(textOf("keyBox_keyThrustUp"), QString::fromUtf8(c.shown)) << c.name;
    // Runs out the capture window. A box still showing the prompt, as after the digits, then
    // returns to its stored letter.
    ui_.step(5s);
    settle();
    EXPECT_EQ(mapping().keyThrustUp, c.bound) << c.name;
    EXPECT_EQ(textOf("keyBox_keyThrustUp"), QString::fromLatin1(c.bound).toUpper()) << c.name;
  }
}

TEST_F(EditorScreensTest, HeldLetterBindsOnceAndEscapeWithoutCaptureDoesNothing) {
  open("/controls");
  // With no capture running Escape has nothing to cancel, and it must not close the editor: two
  // pages remain.
  pressKey(Qt::Key_Escape);
  EXPECT_EQ(ui_.pageCount(), 2);

  tap("keyBox_keyThrustUp");
  keyEvent(QEvent::KeyPress, Qt::Key_W);
  // Begins a second capture while W is still held down, so the repeats that follow must not be
  // taken as its letter.
  tap("keyBox_keyThrustDown");
  // X11 repeats a held key as release and press pairs.
  keyEvent(QEvent::KeyRelease, Qt::Key_W, Qt::NoModifier, true);
  keyEvent(QEvent::KeyPress, Qt::Key_W, Qt::NoModifier, true);
  keyEvent(QEvent::KeyRelease, Qt::Key_W);
  // W now serves both Thrust Up and Pitch Forward: a letter already in use is accepted and the
  // other binding is kept.
  EXPECT_EQ(textOf("keyBox_keyThrustUp"), "W");
  EXPECT_EQ(textOf("keyBox_keyPitchForward"), "W");
  EXPECT_EQ(textOf("keyBox_keyThrustDown"), "Press key…");

  // A tap on another box moves the capture with a fresh window.
  ui_.step(3s);
  // Thrust Down has used three of its five seconds. After three more, a window carried over from
  // it would have ended, but Yaw Left still waits; two further seconds complete its own five.
  tap("keyBox_keyYawLeft");
  ui_.step(3s);
  EXPECT_EQ(textOf("keyBox_keyThrustDown"), "F");
  EXPECT_EQ(textOf("keyBox_keyYawLeft"), "Press key…");
  ui_.step(2s);
  // Compared with the default "RFQEADWS" only the first letter differs: the captures that timed
  // out kept F and Q.
  EXPECT_EQ(letters(), "WFQEADWS");
}

TEST_F(EditorScreensTest, TypedValuesApplyOnEnterOnly) {
  open("/controls");
  // Camera Pan accepts a minus sign while Yaw drops it. A lone "-" and an empty text are no
  // numbers, so Enter leaves them in the field without storing them. The second dot of "1.2." is
  // refused as it is typed.
  const struct {
    const char* field;
    const char* typed;
    bool enter;
    const char* kept;  // the field's text afterwards
  } cases[] = {
      {"axisField_axisCameraPan", "-3", true, "-3"}, {"axisField_axisYaw", "-4", true, "4"},
      {"axisField_axisRoll", "23", false, "23"},     {"axisField_axisCameraTilt", "-", true, "-"},
      {"axisField_axisThrust", "", true, ""},        {"sensitivityField", "0.0", true, "0.0"},
      {"sensitivityField", "1.2.", false, "1.2"},    {"sensitivityField", "2.5", true, "2.5"},
  };
  for (const auto& c : cases) {
    type(QString::fromLatin1(c.field), QString::fromLatin1(c.typed), c.enter);
    EXPECT_EQ(textOf(QString::fromLatin1(c.field)), QString::fromLatin1(c.kept)) << c.field;
  }
  // Leaving the Roll field by a tap elsewhere applied nothing.
  tap("axisField_axisPitch");
  settle();
  const ControlsMapping stored = mapping();
  EXPECT_EQ(stored.gamepadAxisCameraPan, -3);
  EXPECT_EQ(stored.gamepadAxisYaw, 4);
  // Still the id from before the typing, since 23 was never confirmed with Enter. Camera Tilt and
  // Thrust keep theirs because their texts held no number.
  EXPECT_EQ(stored.gamepadAxisRoll, 17);
  EXPECT_EQ(stored.gamepadAxisCameraTilt, 1);
  EXPECT_EQ(stored.gamepadAxisThrust, 1);
  EXPECT_EQ(stored.cameraSensitivity, 2.5);
  // Input that cannot be applied is passed over silently, without a notice.
  EXPECT_THAT(noticed_, IsEmpty());

  tap("invert_invertYaw");
  // Checked without settle(): the mapping in memory changes with the tap and does not wait for the
  // write.
  EXPECT_TRUE(mapping().gamepadInvertYaw);
  EXPECT_TRUE(item("invert_invertYaw")->property("checked").toBool());
  tap("virtualGamepadSwitch");
  EXPECT_TRUE(mapping().virtualGamepadEnabled);

  tap("resetDefaults");
  settle();
  EXPECT_EQ(letters(), "RFQEADWS");
  EXPECT_EQ(textOf("sensitivityField"), "1.0");
  // An empty Thrust text leaves two spaces in a row when joined, which is why the expected string
  // has a gap after the first 0.
  QStringList axes;
  for (const char* key :
       {"axisYaw", "axisThrust", "axisRoll", "axisPitch", "axisCameraPan", "axisCameraTilt"}) {
    axes << textOf(QStringLiteral("axisField_") + QLatin1String(key));
  }
  // Thrust, Roll and Camera Tilt kept their ids, so their fields keep what was typed.
  EXPECT_EQ(axes.join(' '), "0  23 11 0 -");
  EXPECT_FALSE(item("invert_invertYaw")->property("checked").toBool());
  EXPECT_TRUE(shown("savedMark"));
  // The saved mark is temporary and has to be gone after two seconds.
  ui_.step(2s);
  EXPECT_FALSE(shown("savedMark"));
}

TEST_F(EditorScreensTest, DetectionFromTheGamePadStream) {
  open("/controls");
  tap("axisDetect_axisPitch");
  EXPECT_EQ(textOf("axisDetect_axisPitch"), "◉");
  // Too small a movement: 0.29 leaves the axis at 11, while -0.3 on axis 6 is accepted next. So
  // the limit lies above 0.29 and is met by 0.3, and the direction does not matter.
  host_.send(mc::axisEvent(1, 4, 0.29));
  ui_.step();
  EXPECT_EQ(textOf("axisField_axisPitch"), "11");
  host_.send(mc::axisEvent(2, 6, -0.3));
  // The detection ended with axis 6, so this later and stronger movement of axis 3 changes
  // nothing.
  host_.send(mc::axisEvent(1, 3, 0.9));
  settle();
  EXPECT_EQ(textOf("axisField_axisPitch"), "6");
  EXPECT_EQ(textOf("axisDetect_axisPitch"), "🎮");
  EXPECT_EQ(mapping().gamepadAxisPitch, 6);

  tap("buttonDetect_buttonZoomIn");
  // A release does not count as a choice, so detection goes on until the press of button 12.
  host_.send(mc::buttonEvent(1, 9, false));
  ui_.step();
  EXPECT_EQ(textOf("buttonDetect_buttonZoomIn"), "◉");
  host_.send(mc::buttonEvent(1, 12, true));
  settle();
  EXPECT_EQ(item("buttonBox_buttonZoomIn")->property("shownText").toString(), "btn 12");
  EXPECT_EQ(textOf("buttonDetect_buttonZoomIn"), "🎮");

  tap("buttonClear_buttonZoomIn");
  EXPECT_EQ(item("buttonBox_buttonZoomIn")->property("shownText").toString(), "—");
  EXPECT_FALSE(shown("buttonClear_buttonZoomIn"));
  // The value -1 means that no button is assigned; the box shows a dash for it and the clear
  // button disappears.
  EXPECT_EQ(mapping().gamepadButtonZoomIn, -1);

  // Leaving the screen ends the detection.
  tap("buttonDetect_buttonTakePhoto");
  tap("backArrow");
  ui_.step(1s);
  // Button 12 is released first, since it was pressed above. The press of 13 would be bound if the
  // detection had survived the page.
  host_.send(mc::buttonEvent(1, 12, false));
  host_.send(mc::buttonEvent(1, 13, true));
  settle();
  EXPECT_EQ(mapping().gamepadButtonTakePhoto, -1);
}

TEST_F(EditorScreensTest, KeyAfterAFocusedFieldBindsTheLetterAndTheButtonTogether) {
  open("/controls");
  tap("sensitivityField");
  tap("keyBox_keyYawLeft");
  tap("buttonDetect_buttonZoomOut");
  // One key press answers both waiting requests. The button gets 97, the character code of the
  // lower-case "a", and the letter capture gets "A"; the field that had focus earlier stays at
  // 1.0.
  pressKey(Qt::Key_A);
  settle();
  EXPECT_EQ(mapping().gamepadButtonZoomOut, 97);
  EXPECT_EQ(item("buttonBox_buttonZoomOut")->property("shownText").toString(), "btn 97");
  EXPECT_EQ(textOf("keyBox_keyYawLeft"), "A");
  EXPECT_EQ(textOf("sensitivityField"), "1.0");

  // Any key is a button: Escape keeps Qt's code.
  tap("buttonDetect_buttonCameraMode");
  // While a letter is awaited Escape cancels, but a button detection takes it as an ordinary key.
  pressKey(Qt::Key_Escape);
  settle();
  EXPECT_EQ(mapping().gamepadButtonCameraMode, Qt::Key_Escape);
}

TEST_F(EditorScreensTest, GotoSettingsStoreOnSaveOnly) {
  open("/flight-rules");
  EXPECT_EQ(textOf("safetyGapField"), "20.0");
  EXPECT_EQ(textOf("defaultWaitField"), "300.0");

  // The minus sign, the space and the letter are refused, leaving "5". Enter neither stores the
  // value nor closes the page.
  type("safetyGapField", "-5 m", true);
  EXPECT_EQ(textOf("safetyGapField"), "5");
  EXPECT_EQ(ui_.pageCount(), 2);
  EXPECT_EQ(rules(), GotoConfig::defaults());

  for (const auto& c : testing_support::kRefusedGotoSettings) {
    // Cleared for each pair, so the check below proves that this save raised exactly one notice.
    noticed_.clear();
    type("safetyGapField", QString::fromLatin1(c.gap), false);
    type("defaultWaitField", QString::fromLatin1(c.wait), false);
    tap("saveButton");
    settle();
    EXPECT_THAT(noticed_, ElementsAre(c.notice)) << c.gap << " " << c.wait;
  }
  EXPECT_EQ(ui_.pageCount(), 2);

  // The gap field still holds the text of the last refused pair. Only the wait is corrected here,
  // and the save then stores 12.5 and 7.
  type("defaultWaitField", "7", false);
  // Both taps land before the first save's answer, however fast the database runs.
  QQuickItem* const save = item(QStringLiteral("saveButton"));
  ASSERT_NE(save, nullptr);
  const QPoint centre = save->mapToScene(QPointF(save->width() / 2, save->height() / 2)).toPoint();
  QTest::mouseClick(&ui_.window(), Qt::LeftButton, Qt::NoModifier, centre);
  QTest::mouseClick(&ui_.window(), Qt::LeftButton, Qt::NoModifier, centre);
  settle();
  ui_.step(1s);
  // Two clicks closed one page: the count falls from 2 to 1.
  EXPECT_EQ(ui_.pageCount(), 1);
  EXPECT_EQ(rules().safetyGapMeters, 12.5);
  EXPECT_EQ(rules().defaultWaitSec, 7.0);

  open("/flight-rules");
  EXPECT_EQ(textOf("safetyGapField"), "12.5");
  EXPECT_EQ(textOf("defaultWaitField"), "7.0");
  // The unsaved 99 has to vanish: a reset stores the defaults at once and refills the fields, but
  // leaves the page open, unlike a save.
  type("safetyGapField", "99", false);
  tap("resetDefaults");
  settle();
  EXPECT_EQ(textOf("safetyGapField"), "20.0");
  EXPECT_EQ(textOf("defaultWaitField"), "300.0");
  EXPECT_EQ(rules(), GotoConfig::defaults());
  EXPECT_EQ(ui_.pageCount(), 2);

  // Leaving by the back arrow discards the typed 42, so the gap is still the default 20.
  type("safetyGapField", "42", false);
  tap("backArrow");
  ui_.step(1s);
  EXPECT_EQ(rules().safetyGapMeters, 20.0);
}

}  // namespace
}  // namespace lumvane
