/*
 * Exercises the controls mapping editor and the go-to settings editor over a migrated database,
 * with a virtual scheduler, a fake gamepad host and a bare window as the source of key events. An
 * edit passes from the editor's state into its settings notifier, which publishes the new record
 * and writes the row; the tests read the record through the provider container. Writes and notices
 * are delivered by the scheduler, so a test calls settle() before it looks at rows or notices.
 * Time-outs are reached by advancing virtual time.
 */
#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWindow>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/channel/manual_controls.h"
#include "lumvane/app/providers/station_services_provider.h"
#include "lumvane/app/providers/tests/installed_settings.h"
#include "lumvane/app/settings/controls_mapping/controls_mapping_screen_state.h"
#include "lumvane/app/settings/controls_mapping/editor_text.h"
#include "lumvane/app/settings/goto_settings/goto_config_editor_screen_state.h"
#include "lumvane/app/settings/tests/goto_settings_refusals.h"
#include "lumvane/manual_controls/gamepad_events_service.h"
#include "lumvane/manual_controls/tests/fake_gamepad_host.h"
#include "lumvane/notices/user_error_bus.h"
#include "lumvane/storage/stores/controls_mapping_notifier.h"
#include "lumvane/storage/stores/goto_config_notifier.h"
#include "lumvane/storage/tests/storage_test_support.h"

namespace lumvane {
namespace {

namespace mc = common::manual_controls;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

using FakeHost = testing_support::FakeGamepadHost;

// sendEvent delivers synchronously, so handlers on the window have run when this returns. The
// event carries no text, so a letter has to be recognised from the key code.
void key(QWindow& window, QEvent::Type type, Qt::Key code, bool autoRepeat = false,
         Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent event(type, code, modifiers, QString(), autoRepeat);
  QCoreApplication::sendEvent(&window, &event);
}
void tap(QWindow& window, Qt::Key code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  key(window, QEvent::KeyPress, code, false, modifiers);
  key(window, QEvent::KeyRelease, code, false, modifiers);
}

// The settings records over a migrated database, a fake service
// manager with the real game-pad event service on a fake host, and the notices published.
class EditorsTest : public testing_support::MigratedDatabaseTest {
 protected:
  // The gamepad service is created and initialized before the manager is provided, so a screen
  // opened later finds it ready to pass on host events.
  void SetUp() override {
    MigratedDatabaseTest::SetUp();
    settings_.emplace(db_);
    manager_.gamepadService = std::make_unique<GamepadEventsService>(messenger_);
    ASSERT_EQ(manager_.gamepadService->initialize(), nullptr);
    provideStationServices(container_, manager_);
    notices_ = userErrorEvents().listen(
        [this](const UserErrorReport& report) { noticed_.push_back(report.message); });
  }
  // The order matters. The editors go first because they work on the container; the scheduler then
  // runs what they left pending while the container and the database still exist. After that the
  // subscription, the container, the gamepad service and the settings go, and the database comes
  // last.
  void TearDown() override {
    screen_.reset();
    rules_.reset();
    scheduler_.runUntilIdle();
    notices_.cancel();
    container_.dispose();
    manager_.gamepadService.reset();
    settings_.reset();
    MigratedDatabaseTest::TearDown();
  }

  // A second call builds the new state before the old one is destroyed, so both exist for a
  // moment. Key capture is bound to the one shared window.
  ControlsMappingScreenState& openControls() {
    screen_ = std::make_unique<ControlsMappingScreenState>(container_);
    screen_->captureKeysOf(window_);
    return *screen_;
  }
  [[nodiscard]] ControlsMapping inForce() {
    return container_.read(controlsMappingNotifierProvider);
  }
  // Until every write the editors started has ended, and what it published was delivered.
  void settle() {
    EXPECT_TRUE(scheduler_.runUntil([] { return detachedSettingsWrites().size() == 0; }));
    scheduler_.runUntilIdle();
  }
  // Resets through the notifier and waits for that task itself, so the defaults are in force and
  // their write has ended on return.
  void resetMapping() {
    auto reset = container_.notifier(controlsMappingNotifierProvider).resetToDefaults();
    EXPECT_TRUE(scheduler_.runUntil([&reset] { return reset.done(); }));
  }

  std::optional<testing_support::InstalledSettings> settings_;
  // Must stay above host_, which is constructed with it; members are initialized in the order of
  // declaration.
  common::Messenger messenger_;
  FakeHost host_{messenger_};
  StationServices manager_;
  common::ProviderContainer container_;
  QWindow window_;
  std::unique_ptr<ControlsMappingScreenState> screen_;
  std::unique_ptr<GotoConfigEditorScreenState> rules_;
  common::Subscription notices_;
  std::vector<std::string> noticed_;
};

// Which columns differ between two mappings.
std::vector<std::string> changedColumns(const ControlsMapping& before,
                                        const ControlsMapping& after) {
  std::vector<std::string> columns;
  const SqlRow previous = before.toMap();
  const SqlRow next = after.toMap();
  // Walking the columns of one row is enough, since both rows come from the same toMap().
  for (const auto& [column, value] : previous.columns()) {
    if (next[column] != value) {
      columns.push_back(column);
    }
  }
  return columns;
}

// Runs 31 edits in turn (8 letters, 6 axes, 6 inverts, 8 buttons and 3 single settings), each
// against the mapping the one before it left. Each must change exactly one column, so its value
// has to differ from the one in force; a new default equal to a value used here would break the
// test.
TEST_F(EditorsTest, EveryFieldHasExactlyOneEdit) {
  auto& screen = openControls();
  using Edit = std::function<void()>;
  std::vector<Edit> edits;
  for (const char* k : {"keyThrustUp", "keyThrustDown", "keyYawLeft", "keyYawRight", "keyRollLeft",
                        "keyRollRight", "keyPitchForward", "keyPitchBackward"}) {
    // k is captured by value because the edit runs after this loop has ended.
    edits.emplace_back([&screen, k] { screen.assignKey(QString::fromLatin1(k), "Z"); });
  }
  for (const char* k :
       {"axisYaw", "axisThrust", "axisRoll", "axisPitch", "axisCameraPan", "axisCameraTilt"}) {
    edits.emplace_back([&screen, k] { screen.updateGamepadAxis(QString::fromLatin1(k), "-7"); });
  }
  for (const char* k : {"invertYaw", "invertThrust", "invertRoll", "invertPitch", "invertCameraPan",
                        "invertCameraTilt"}) {
    edits.emplace_back([&screen, k] { screen.toggleInvert(QString::fromLatin1(k)); });
  }
  for (const char* k :
       {"buttonCameraMode", "buttonCameraAuto", "buttonZoomIn", "buttonZoomOut", "buttonTakePhoto",
        "buttonManualPosition", "buttonManualAltitude", "buttonManualAttitude"}) {
    edits.emplace_back([&screen, k] { screen.updateGamepadButton(QString::fromLatin1(k), 55); });
  }
  edits.emplace_back([&screen] { screen.updateCameraSensitivity("2.5"); });
  edits.emplace_back([&screen] { screen.setOnscreenKeyboardEnabled(false); });
  edits.emplace_back([&screen] { screen.setVirtualGamepadEnabled(true); });

  // The multiset keeps repeats and the set drops them, so both sizes being 31 proves that no two
  // edits reach the same column. If two fields shared a column, the multiset would still hold 31
  // but the set 30.
  std::multiset<std::string> reached;
  for (const Edit& edit : edits) {
    const ControlsMapping before = inForce();
    edit();
    const auto columns = changedColumns(before, inForce());
    EXPECT_EQ(columns.size(), 1U);
    reached.insert(columns.begin(), columns.end());
  }
  EXPECT_EQ(reached.size(), 31U);
  EXPECT_EQ(std::set<std::string>(reached.begin(), reached.end()).size(), 31U);
  // The letter was assigned as upper-case Z: it is stored in lower case and shown in upper case.
  EXPECT_EQ(inForce().keyThrustUp, "z");
  EXPECT_EQ(screen.letterShown("keyThrustUp"), "Z");

  // An id of another kind of field, or an unknown one, is ignored without changing the mapping.
  const ControlsMapping before = inForce();
  screen.assignKey("axisYaw", "x");
  screen.updateGamepadAxis("keyThrustUp", "3");
  screen.toggleInvert("buttonZoomIn");
  screen.updateGamepadButton("nothing", 3);
  EXPECT_EQ(inForce(), before);
  settle();
  // All the edits update one row, which ends up equal to the mapping in force even though many
  // writes were started without waiting.
  EXPECT_EQ(rows("controls_mapping").size(), 1U);
  EXPECT_EQ(ControlsMapping::fromMap(rows("controls_mapping").front()), inForce());
}

// The filters come in two kinds. The "leading" ones stop at the first character that does not fit,
// so "3-4" gives "3" and "--3" gives "-". The others skip such characters and go on, so "1 2,5a."
// gives "12,5.", which need not be a number yet.
TEST(EditorText, FiltersKeepWhatTheirFieldAllows) {
  const struct {
    QString (*filter)(const QString&);
    const char* typed;
    const char* kept;
  } cases[] = {
      {keepDigits, "-3a4 5", "345"},
      {keepLeadingSignedInteger, "-3", "-3"},
      {keepLeadingSignedInteger, "3-4", "3"},
      {keepLeadingSignedInteger, "--3", "-"},
      {keepLeadingDecimal, "1.2.3", "1.2"},
      {keepLeadingDecimal, ".5x", ".5"},
      {keepLeadingDecimal, "-1", ""},
      {keepDecimalCharacters, "-5", "5"},
      {keepDecimalCharacters, "1 2,5a.", "12,5."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.filter(QString::fromLatin1(c.typed)), QString::fromLatin1(c.kept)) << c.typed;
  }
  EXPECT_EQ(parseInteger("-3"), -3);
  // The largest 64-bit value still parses; one more overflows and gives no value, as do an empty
  // text and a lone minus.
  EXPECT_EQ(parseInteger("9223372036854775807"), INT64_MAX);
  for (const char* none : {"", "-", "9223372036854775808"}) {
    EXPECT_EQ(parseInteger(QString::fromLatin1(none)), std::nullopt) << none;
  }
}

// A refused text gives no value and one notice; an accepted one gives no notice. Surrounding
// spaces and a comma as separator are accepted, but two separators are not, so "1,2.3" is refused.
// 4294.967296 passes here because the upper limit of the hover duration is not part of this
// parser; it is applied on save.
TEST_F(EditorsTest, PositiveDoubleParsing) {
  // 400 nines are well-formed but far beyond the range of a double, which ends near 1.8e308, so
  // the text must be refused and not become infinity.
  const std::string digits400(400, '9');
  const struct {
    std::string text;
    std::optional<double> value;
  } cases[] = {
      {"12,5", 12.5},
      {"7", 7.0},
      {" 3.5 ", 3.5},
      {".5", 0.5},
      {"5.", 5.0},
      {"0", {}},
      {"0.0", {}},
      {"0,0", {}},
      {"", {}},
      {"1.2.3", {}},
      {"1,2.3", {}},
      {digits400, {}},
      {"4294.967296", 4294.967296},
  };
  for (const auto& c : cases) {
    // Notices pile up over the cases, so each starts from an empty list.
    noticed_.clear();
    EXPECT_EQ(GotoConfigEditorScreenState::parsePositiveDouble(QString::fromStdString(c.text),
                                                               "Safe altitude"),
              c.value)
        << c.text;
    settle();
    if (c.value) {
      EXPECT_THAT(noticed_, IsEmpty()) << c.text;
    } else {
      EXPECT_THAT(noticed_, ElementsAre("Safe altitude must be greater than 0")) << c.text;
    }
  }
}

// Each case starts from the default r on keyThrustUp, sends keys while capture is on, and checks
// the binding and whether capture goes on. A letter ends capture by binding, Escape ends it
// without binding, and other keys leave it running until the time-out.
TEST_F(EditorsTest, LetterCaptureTakesOnlyALetterKeyDown) {
  using Keys = std::function<void(QWindow&)>;
  const struct {
    const char* name;
    Keys keys;
    const char* bound;  // keyThrustUp afterwards
    bool stillCapturing;
  } cases[] = {
      {"shifted letter",
       [](QWindow& w) {
         // Pressing Shift alone must not end the capture, and the shifted letter is bound in lower
         // case.
         key(w, QEvent::KeyPress, Qt::Key_Shift);
         tap(w, Qt::Key_G, Qt::ShiftModifier);
       },
       "g", false},
      {"modifiers, digits, function keys, arrows, space",
       [](QWindow& w) {
         // None of these is a letter, so r stays bound and capture goes on.
         for (const Qt::Key k :
              {Qt::Key_Control, Qt::Key_Alt, Qt::Key_5, Qt::Key_F1, Qt::Key_Left, Qt::Key_Space}) {
           tap(w, k);
         }
       },
       "r", true},
      {"escape", [](QWindow& w) { tap(w, Qt::Key_Escape); }, "r", false},
      {"held letter, X11 repeats",
       [](QWindow& w) {
         // X11 reports a held key as repeated release and press pairs, marked as auto-repeat. The
         // first press binds w, and the rest must change nothing.
         key(w, QEvent::KeyPress, Qt::Key_W);
         key(w, QEvent::KeyRelease, Qt::Key_W, true);
         key(w, QEvent::KeyPress, Qt::Key_W, true);
         key(w, QEvent::KeyRelease, Qt::Key_W);
       },
       "w", false},
      {"auto-repeat alone", [](QWindow& w) { key(w, QEvent::KeyPress, Qt::Key_K, true); }, "r",
       true},
  };
  for (const auto& c : cases) {
    // The case before may have bound another letter, and r has to be in force for "unchanged" to
    // be visible.
    resetMapping();
    auto& screen = openControls();
    screen.startListening("keyThrustUp");
    c.keys(window_);
    EXPECT_EQ(inForce().keyThrustUp, c.bound) << c.name;
    EXPECT_EQ(screen.listeningKey().has_value(), c.stillCapturing) << c.name;
    // w stays on keyPitchForward even in the case that binds it to keyThrustUp too: taking a
    // letter does not remove it from another action.
    EXPECT_EQ(inForce().keyPitchForward, "w") << c.name;
    // After five seconds capture is over in every case, and the time-out itself binds nothing.
    scheduler_.advance(5s);
    EXPECT_EQ(screen.listeningKey(), std::nullopt) << c.name;
    EXPECT_EQ(inForce().keyThrustUp, c.bound) << c.name;
    settle();
  }
}

// An axis counts from a deflection of 0.3 in either direction, so 0.29 is passed over and -0.3 is
// taken. The first axis that qualifies wins whatever its device: axis 6 at 0.5 beats the later
// axis 3 at 0.9.
TEST_F(EditorsTest, AxisDetectionTakesTheFirstStrongEnoughAxis) {
  const struct {
    const char* name;
    std::vector<QVariantMap> events;
    std::int64_t bound;  // gamepadAxisPitch afterwards (11 before)
  } cases[] = {
      {"0.29 is too little", {mc::axisEvent(1, 4, 0.29)}, 11},
      {"-0.3 is enough", {mc::axisEvent(1, 4, -0.3)}, 4},
      {"first device wins", {mc::axisEvent(2, 6, 0.5), mc::axisEvent(1, 3, 0.9)}, 6},
      {"buttons do not count", {mc::buttonEvent(1, 9, true)}, 11},
  };
  for (const auto& c : cases) {
    auto& screen = openControls();
    resetMapping();
    screen.startAxisDetect("axisPitch");
    for (const auto& event : c.events) {
      host_.send(event);
      // Settling after each event makes sure that the first one is handled before the next is
      // sent.
      settle();
    }
    EXPECT_EQ(inForce().gamepadAxisPitch, c.bound) << c.name;
    EXPECT_EQ(screen.axisText("axisPitch"), QString::number(c.bound)) << c.name;
    // 11 is the default and no case sends it, so here it stands for "nothing detected", and
    // detection must still be running.
    EXPECT_EQ(screen.detectingAxis().has_value(), c.bound == 11) << c.name;
    scheduler_.advance(5s);
    EXPECT_EQ(screen.detectingAxis(), std::nullopt) << c.name;
    // A full deflection after detection has ended must leave the binding alone.
    host_.send(mc::axisEvent(1, 2, 1.0));
    settle();
    EXPECT_EQ(inForce().gamepadAxisPitch, c.bound) << c.name;
    // Returns these axes to rest, so that the next case does not begin with them deflected.
    host_.send(mc::axisEvent(1, 2, 0.0));
    host_.send(mc::axisEvent(1, 4, 0.0));
    settle();
  }
}

TEST_F(EditorsTest, ButtonDetectionAndLetterCaptureEndOnOneKey) {
  auto& screen = openControls();
  screen.startButtonDetect("buttonTakePhoto");
  // The press is what binds the button; the release that follows has no effect on the result.
  host_.send(mc::buttonEvent(1, 7, true));
  host_.send(mc::buttonEvent(1, 7, false));
  settle();
  EXPECT_EQ(inForce().gamepadButtonTakePhoto, 7);
  EXPECT_EQ(screen.buttonShown("buttonTakePhoto"), "btn 7");

  // A release alone leaves detection running; a keyboard letter through the hook binds its id.
  host_.send(mc::buttonEvent(1, 8, true));
  settle();
  screen.startButtonDetect("buttonZoomIn");
  host_.send(mc::buttonEvent(1, 8, false));
  settle();
  EXPECT_EQ(screen.detectingButton(), "buttonZoomIn");
  screen.startListening("keyYawLeft");
  // Both modes are running, and one tap serves both: the button gets 97, the code of a lower-case
  // a and not Qt::Key_A, which is 65, while the key gets the letter.
  tap(window_, Qt::Key_A);
  settle();
  EXPECT_EQ(inForce().gamepadButtonZoomIn, 97);
  EXPECT_EQ(inForce().keyYawLeft, "a");
  EXPECT_EQ(screen.detectingButton(), std::nullopt);
  EXPECT_EQ(screen.listeningKey(), std::nullopt);

  // Escape is a button like any other.
  screen.startButtonDetect("buttonZoomOut");
  tap(window_, Qt::Key_Escape);
  settle();
  // Escape has no letter, so its Qt key code becomes the id. Detection does not treat it as a
  // cancel, as letter capture does.
  EXPECT_EQ(inForce().gamepadButtonZoomOut, Qt::Key_Escape);

  // -1 is the id for "no button" and is shown as a dash.
  screen.updateGamepadButton("buttonTakePhoto", -1);
  EXPECT_EQ(screen.buttonShown("buttonTakePhoto"), "—");

  // Leaving the screen ends detection.
  screen.startButtonDetect("buttonManualPosition");
  // Destroying the state has to stop its listening, so the press below reaches no binding and the
  // default -1 stays.
  screen_.reset();
  host_.send(mc::buttonEvent(1, 8, true));
  settle();
  EXPECT_EQ(inForce().gamepadButtonManualPosition, -1);
}

TEST_F(EditorsTest, TypedFieldsApplyOnlyNumbersAndFollowTheMapping) {
  auto& screen = openControls();
  // The yaw field drops the sign while the camera pan field keeps it. setAxisText changes the
  // field's text, and updateGamepadAxis is what puts a number into the mapping.
  screen.setAxisText("axisYaw", "-4");
  EXPECT_EQ(screen.axisText("axisYaw"), "4");
  screen.setAxisText("axisCameraPan", "-3");
  screen.updateGamepadAxis("axisCameraPan", screen.axisText("axisCameraPan"));
  EXPECT_EQ(inForce().gamepadAxisCameraPan, -3);
  // An empty text or a lone minus is an edit still under way, not a number, so the default 1 stays
  // in force.
  for (const char* typed : {"", "-"}) {
    screen.updateGamepadAxis("axisCameraTilt", QString::fromLatin1(typed));
  }
  EXPECT_EQ(inForce().gamepadAxisCameraTilt, 1);

  // Typed text stays while the id is unchanged; a new id replaces it.
  screen.setAxisText("axisRoll", "123");
  screen.toggleInvert("invertRoll");
  settle();
  EXPECT_EQ(screen.axisText("axisRoll"), "123");

  // Zero and texts without a number are refused, so the sensitivity stays at its default 1.0.
  for (const char* typed : {"0", "0.0", "."}) {
    screen.updateCameraSensitivity(QString::fromLatin1(typed));
  }
  EXPECT_EQ(inForce().cameraSensitivity, 1.0);
  screen.setSensitivityText("2.5.7");
  EXPECT_EQ(screen.sensitivityText(), "2.5");
  screen.updateCameraSensitivity(screen.sensitivityText());
  EXPECT_EQ(inForce().cameraSensitivity, 2.5);

  // Changes a letter first, so that the reset has something to undo among the letters.
  screen.assignKey("keyThrustUp", "x");
  screen.resetToDefaults();
  settle();
  QString letters;
  for (const char* k : {"keyThrustUp", "keyThrustDown", "keyYawLeft", "keyYawRight", "keyRollLeft",
                        "keyRollRight", "keyPitchForward", "keyPitchBackward"}) {
    letters += screen.letterShown(QString::fromLatin1(k));
  }
  EXPECT_EQ(letters, "RFQEADWS");
  EXPECT_EQ(screen.sensitivityText(), "1.0");
  // Camera pan's id goes from -3 back to 0, so its field is rewritten by the reset.
  QStringList axes;
  for (const char* k :
       {"axisYaw", "axisThrust", "axisRoll", "axisPitch", "axisCameraPan", "axisCameraTilt"}) {
    axes << screen.axisText(QString::fromLatin1(k));
  }
  // Roll's id did not change, so its typed text stays.
  EXPECT_EQ(axes.join(' '), "4 1 123 11 0 1");
  EXPECT_TRUE(screen.savedVisible());
}

// The second edit, at 1.5 s, restarts the two seconds. At 3.4 s the mark is still up, although the
// first edit alone would have ended it at 2 s, and at 3.5 s it goes.
TEST_F(EditorsTest, SavedMarkStaysTwoSecondsAfterTheLastEdit) {
  auto& screen = openControls();
  EXPECT_FALSE(screen.savedVisible());
  screen.toggleInvert("invertYaw");
  scheduler_.advance(1500ms);
  screen.toggleInvert("invertYaw");
  scheduler_.advance(1900ms);
  EXPECT_TRUE(screen.savedVisible());
  scheduler_.advance(100ms);
  EXPECT_FALSE(screen.savedVisible());
}

// The mark tells that the edit was applied, not that it was stored. The new mapping stays in force
// after the failed write, and the notice is what reports the failure.
TEST_F(EditorsTest, FailedMappingWriteStillShowsSaved) {
  exec("DROP TABLE controls_mapping");
  auto& screen = openControls();
  screen.toggleInvert("invertYaw");
  settle();
  EXPECT_TRUE(screen.savedVisible());
  EXPECT_TRUE(inForce().gamepadInvertYaw);
  EXPECT_THAT(noticed_, ElementsAre("Failed to save controls mapping"));
}

TEST_F(EditorsTest, GotoSettingsSaveValidatesThenStoresAndClosesOnce) {
  int closed = 0;
  rules_ = std::make_unique<GotoConfigEditorScreenState>(container_, [&closed] { ++closed; });
  EXPECT_EQ(rules_->safetyGapText(), "20.0");
  EXPECT_EQ(rules_->defaultWaitText(), "300.0");

  // The same editor is used for all the rows, since a refusal leaves it open. The gap is checked
  // first, and the first fault ends the save: "0" with "x" is wrong twice but gives one notice.
  for (const auto& c : testing_support::kRefusedGotoSettings) {
    noticed_.clear();
    rules_->setSafetyGapText(QString::fromLatin1(c.gap));
    rules_->setDefaultWaitText(QString::fromLatin1(c.wait));
    rules_->save();
    settle();
    EXPECT_THAT(noticed_, ElementsAre(c.notice)) << c.gap << " " << c.wait;
  }
  EXPECT_EQ(closed, 0);
  EXPECT_EQ(container_.read(gotoConfigNotifierProvider), GotoConfig::defaults());

  rules_->setSafetyGapText("12,5");
  // The largest hover duration accepted; the last refused row is one millionth of a second above
  // it.
  rules_->setDefaultWaitText("4294.967295");
  rules_->save();
  // The second save comes while the first is still being written, and must not call the close
  // callback again.
  rules_->save();
  settle();
  EXPECT_EQ(closed, 1);
  const GotoConfig stored = container_.read(gotoConfigNotifierProvider);
  EXPECT_EQ(stored.safetyGapMeters, 12.5);
  EXPECT_EQ(stored.defaultWaitSec, 4294.967295);
  EXPECT_EQ(stored.id, 1);
  EXPECT_EQ(GotoConfig::fromMap(rows("goto_config").front()).safetyGapMeters, 12.5);

  // A new editor takes its texts from the stored settings. Its reset replaces the typed but
  // unsaved 7 in the field as well as the stored 12.5.
  GotoConfigEditorScreenState reopened(container_, [] {});
  EXPECT_EQ(reopened.safetyGapText(), "12.5");
  reopened.setSafetyGapText("7");
  reopened.resetToDefaults();
  settle();
  EXPECT_EQ(reopened.safetyGapText(), "20.0");
  EXPECT_EQ(container_.read(gotoConfigNotifierProvider).safetyGapMeters, 20.0);
}

// Neither a failed save nor a failed reset closes the editor or touches the typed text, so the
// operator can try again. Each failure gives its own notice.
TEST_F(EditorsTest, GotoSettingsFailedWritesKeepTheScreen) {
  exec("DROP TABLE goto_config");
  int closed = 0;
  rules_ = std::make_unique<GotoConfigEditorScreenState>(container_, [&closed] { ++closed; });
  rules_->setSafetyGapText("5");
  rules_->save();
  settle();
  rules_->resetToDefaults();
  settle();
  EXPECT_EQ(closed, 0);
  EXPECT_EQ(rules_->safetyGapText(), "5");
  EXPECT_THAT(noticed_, ElementsAre("Failed to save Flight rules", "Failed to reset Flight rules"));
}

}  // namespace
}  // namespace lumvane
