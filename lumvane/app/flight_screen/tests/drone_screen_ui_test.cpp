/*
 * Drives the flight screen inside a UiHarness window with synthetic taps, drags and keys, then
 * checks QML properties, providers, the log and what a simulated drone received. An input is
 * usually followed by ui_.step(), which lets the screen take it in before the result is read.
 * Tests that involve the drone wait through runUntil, which moves the harness's virtual time
 * together with the real loopback socket. Keyboard services have to exist before a screen is
 * built, so they are installed by flyingWithKeys or followed by a page push and pop that builds
 * the screen again.
 */
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gmock/gmock.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/testing/log_file.h"
#include "lumvane/app/flight_screen/drone_screen_model.h"
#include "lumvane/app/providers/goto_providers.h"
#include "lumvane/app/providers/settings_providers.h"
#include "lumvane/app/providers/terrain_sector_state.h"
#include "lumvane/app/testing/loopback_drone.h"
#include "lumvane/app/testing/ui_harness.h"
#include "lumvane/manual_controls/camera_control_actor.h"
#include "lumvane/manual_controls/keyboard_control_service.h"
#include "lumvane/manual_controls/manual_control_actor.h"
#include "lumvane/notices/user_error_bus.h"
#include "tools/simdrone/messages.h"

namespace lumvane {
namespace {

using namespace std::chrono_literals;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using uitest::UiHarness;

// Cast once here so that it compares directly with the integer cmd of a received command.
constexpr auto kSetModeCommand = static_cast<std::int64_t>(korvesta::SystemCommandType::kSetMode);

// Maps the item's local middle into scene coordinates, the ones the harness's clicks take, so
// nesting inside other items does not matter.
QPointF centreOf(const QQuickItem* item) {
  return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

// The inset sits at the bottom-left corner: 20 % of the width, 25 % of the height, 8 px in.
QPointF insetCentreOf(const QQuickWindow& window) {
  // In a 1000 by 800 window the inset is 200 by 200, so its centre is x = 8 + 100 = 108 and y =
  // 800 - 8 - 100 = 692.
  return {8 + 0.1 * window.width(), window.height() - 8 - 0.125 * window.height()};
}

// Expects a lower-case letter: 'c' is 2 past 'a' and gives Key_A + 2, which is Key_C. Characters
// after the first are ignored, and an empty string makes at() throw.
Qt::Key qtKeyOf(const std::string& letter) {
  return static_cast<Qt::Key>(Qt::Key_A + (letter.at(0) - 'a'));
}

// The address decides which banner the screen starts with, and an empty one stands for no
// interface chosen. Developer mode is on by default, which the menu test relies on for its
// "calibration" entry.
UiHarness::Options withAddress(std::string address, bool developerMode = true) {
  UiHarness::Options options;
  options.config.networkInterfaceIp = std::move(address);
  options.config.developerModeEnabled = developerMode;
  return options;
}

// Keyboard flying as the services' start sets it up: before the first screen is built.
UiHarness::Options flyingWithKeys() {
  UiHarness::Options options = withAddress("127.0.0.1");
  // The actor is made first because the keyboard service is constructed from a reference to it,
  // and the service is already started when the screen looks for it.
  options.fillServices = [](StationServices& services) {
    services.manualControlActor = std::make_unique<ManualControlActor>(services.activeDroneManager);
    services.keyboardControlService =
        std::make_unique<KeyboardControlService>(*services.manualControlActor);
    services.keyboardControlService->start();
  };
  return options;
}

// Runs over a harness without a keyboard service or a drone; a test that needs the service
// installs it itself.
class DroneScreenTest : public testing::Test {
 protected:
  explicit DroneScreenTest(UiHarness::Options options = withAddress("127.0.0.1"))
      : ui_(std::move(options)) {}

  // Looks the content up on each call, because a push and pop replaces the screen and a kept
  // pointer would dangle. While another page is on top, this is that page's content.
  QQuickItem* screen() { return UiHarness::pageContent(ui_.topPage()); }
  bool mapMain() { return screen()->property("mapMain").toBool(); }
  // False both for an item that does not exist and for one that is hidden, so a negative check
  // passes in either case.
  bool shown(const char* name) {
    QQuickItem* const item = ui_.find(QString::fromLatin1(name));
    return item != nullptr && item->isVisible();
  }
  QPointF insetCentre() { return insetCentreOf(ui_.window()); }
  // Whether the view slot holds the loaded map and video items by these names.
  bool holds(const char* slot, const char* item) {
    // The map and the video trade places between the two slots, so the search covers just this
    // slot's subtree; a search of the whole window would find the item in either place.
    QQuickItem* const view = ui_.find(QString::fromLatin1(slot));
    return view != nullptr && view->findChild<QQuickItem*>(QString::fromLatin1(item)) != nullptr;
  }
  common::ProviderContainer& container() { return *ui_.runtime().container(); }
  // Reads the provider's flag, not the panel on screen, so it can be true while the panel is
  // hidden.
  bool terrainOpen() { return container().read(terrainPanelOpenProvider); }
  bool allTelemetryOpen() { return container().read(allTelemetryPanelOpenProvider); }

  UiHarness ui_;
};

// A tap on the inset swaps map and video, while a press that moves away before the release must
// leave them as they were.
TEST_F(DroneScreenTest, InsetTapSwapsAndDragDoesNot) {
  ASSERT_EQ(screen()->objectName(), QStringLiteral("droneScreen"));
  EXPECT_FALSE(mapMain());
  EXPECT_FALSE(shown("terrainButton"));
  EXPECT_TRUE(holds("mainView", "videoViewItem"));
  EXPECT_TRUE(holds("insetView", "tileMap"));

  // The pointer travels 60 px right and 40 px up, about 72 px in all, with a step after each event
  // so that the screen sees a drag and not one joined press and release.
  const QPoint from = insetCentre().toPoint();
  QTest::mousePress(&ui_.window(), Qt::LeftButton, Qt::NoModifier, from);
  ui_.step();
  QTest::mouseMove(&ui_.window(), from + QPoint(60, -40));
  ui_.step();
  QTest::mouseRelease(&ui_.window(), Qt::LeftButton, Qt::NoModifier, from + QPoint(60, -40));
  ui_.step();
  EXPECT_FALSE(mapMain());

  ui_.click(insetCentre());
  EXPECT_TRUE(mapMain());
  EXPECT_TRUE(shown("terrainButton"));
  EXPECT_TRUE(holds("mainView", "tileMap"));
  EXPECT_TRUE(holds("insetView", "videoViewItem"));
  // The inset keeps its place after the swap, so a second tap at the same point brings the video
  // back to the main view.
  ui_.click(insetCentre());
  EXPECT_FALSE(mapMain());
}

TEST_F(DroneScreenTest, PanelButtonsCloseEachOther) {
  // The terrain button is shown only while the map is the main view, so the swap has to come
  // first.
  ui_.click(insetCentre());
  const QSize size = ui_.window().size();
  // Both points are measured from the right edge because the buttons are anchored there: in a
  // window 1000 wide they are x = 964.5 and x = 901.5, 63 px apart.
  const QPointF allTelemetry(size.width() - 8 - 27.5, 35);
  const QPointF terrain(size.width() - 71 - 27.5, 35);

  ui_.click(terrain);
  EXPECT_TRUE(terrainOpen());
  ui_.click(allTelemetry);
  EXPECT_FALSE(terrainOpen());
  EXPECT_TRUE(allTelemetryOpen());
  ui_.click(terrain);
  EXPECT_TRUE(terrainOpen());
  EXPECT_FALSE(allTelemetryOpen());

  // A swap hides the terrain panel without closing it.
  ui_.click(insetCentre());
  EXPECT_FALSE(shown("terrainButton"));
  EXPECT_TRUE(terrainOpen());
}

// Which view is main belongs to the screen object and starts over with it, while the panel flags
// live in the container and outlast the page.
TEST_F(DroneScreenTest, ReturnShowsVideoMainWithPanelFlagsKept) {
  ui_.click(insetCentre());
  container().notifier(allTelemetryPanelOpenProvider).toggle();
  ui_.step();
  ui_.runtime().navigator()->push(QStringLiteral("/settings"));
  ui_.step();
  // The covered page still counts in the stack, yet its content is gone, so the return below has
  // to build a new screen.
  EXPECT_EQ(ui_.pageCount(), 2);
  EXPECT_EQ(ui_.find(QStringLiteral("droneScreen")), nullptr);

  ui_.runtime().navigator()->pop();
  ui_.step();
  ASSERT_NE(screen(), nullptr);
  EXPECT_FALSE(mapMain());
  EXPECT_TRUE(allTelemetryOpen());
}

TEST_F(DroneScreenTest, MenuEntriesFollowDeveloperMode) {
  // Collects the entries' values in list order, so the comparisons below check the order as well
  // as the presence.
  const auto entries = [&] {
    QObject* const frame = qvariant_cast<QObject*>(screen()->property("frame"));
    QStringList values;
    for (const QVariant& entry : frame->property("menuEntries").toList()) {
      values.append(entry.toMap().value(QStringLiteral("value")).toString());
    }
    return values;
  };
  EXPECT_EQ(entries(), QStringList({"calibration", "parameters", "settings"}));
  // The config is copied, changed in one field and set as a whole; the step then lets the change
  // reach the frame's menu without a new screen.
  AppConfig config = container().read(appConfigNotifierProvider);
  config.developerModeEnabled = false;
  ui_.config().set(config);
  ui_.step();
  EXPECT_EQ(entries(), QStringList({"parameters", "settings"}));
}

// This harness starts without a keyboard service, so its first screen has nothing to feed. The
// service is installed afterwards and the screen then built again.
TEST_F(DroneScreenTest, KeysReachTheServiceAndLeavingTheScreenReleasesThem) {
  StationServices& services = ui_.services();
  services.manualControlActor = std::make_unique<ManualControlActor>(services.activeDroneManager);
  services.keyboardControlService =
      std::make_unique<KeyboardControlService>(*services.manualControlActor);
  services.keyboardControlService->start();
  // The screen built from now on feeds the service.
  ui_.runtime().navigator()->push(QStringLiteral("/settings"));
  ui_.step();
  ui_.runtime().navigator()->pop();
  ui_.step();

  const std::string letter = ControlsMapping::defaults().keyThrustUp;
  // The key arithmetic below holds for a single letter only, so a longer default name must stop
  // the test here.
  ASSERT_EQ(letter.size(), 1U);
  const auto key = static_cast<Qt::Key>(Qt::Key_A + (letter[0] - 'a'));
  QTest::keyPress(&ui_.window(), key);
  ui_.step();
  EXPECT_EQ(services.keyboardControlService->heldKeys().size(), 1U);

  // The key is never released by hand, so an empty set afterwards can only come from the screen
  // being left.
  ui_.runtime().navigator()->push(QStringLiteral("/settings"));
  ui_.step();
  EXPECT_TRUE(services.keyboardControlService->heldKeys().empty());
  ui_.runtime().navigator()->pop();
  ui_.step();
  services.keyboardControlService->stop();
}

// The flight screen over a drone on 127.0.0.1, its keys feeding the station's keyboard control.
class FlightScreenOverDroneTest : public testing::Test {
 protected:
  // The subscription comes last, so received_ starts with what happens after the drone is active.
  // A failed start ends SetUp, and the test body is then not run.
  void SetUp() override {
    ASSERT_TRUE(drone_.start(ui_.scheduler()));
    drone_.activate();
    notices_ = userErrorEvents().listen(
        [this](const UserErrorReport& report) { received_.push_back(report.message); });
  }
  // The subscription goes first because its callback writes to this object. Then the senders stop
  // before the drone they send to, the keyboard service ahead of the actor it refers to. The
  // camera actor exists only in the light switch test, hence the null check.
  void TearDown() override {
    notices_.cancel();
    if (ui_.services().cameraControlActor) {
      ui_.services().cameraControlActor->stop();
    }
    ui_.services().keyboardControlService->stop();
    ui_.services().manualControlActor->dispose();
    drone_.dispose();
  }

  // Covering the screen destroys its content, so the pop leaves a newly built flight screen over
  // the same services and drone.
  void showAnotherPageAndReturn() {
    ui_.runtime().navigator()->push(QStringLiteral("/settings"));
    ui_.step();
    ui_.runtime().navigator()->pop();
    ui_.step();
  }
  // Hands ui_.step to the loopback runner as its clock, so limit counts virtual time and timers in
  // the screen advance along with the drone.
  bool runUntil(const std::function<bool()>& done, common::Duration limit) {
    return testing_support::runOnLoopbackWith([this](common::Duration step) { ui_.step(step); },
                                              done, limit);
  }
  // An arm passes the database worker and the loopback socket, which runUntil waits for before
  // each step of virtual time.
  bool runUntilArms(std::size_t count) {
    // Waits for the exact count: if a tap sent two arms at once, a wait for one could miss its
    // moment and fail.
    return runUntil([&] { return arms() == count; }, 3s);
  }
  // The ASSERT leaves only this helper when the item is missing; the calling test goes on and
  // fails at its next check on the drone.
  void tap(const char* objectName) {
    QQuickItem* const item = ui_.findItem(QString::fromLatin1(objectName));
    ASSERT_NE(item, nullptr) << objectName;
    ui_.click(centreOf(item));
  }
  std::size_t arms() {
    std::size_t count = 0;
    for (const auto& command : drone_.link().commands()) {
      // The same command with another param0 is not an arm, so both fields have to match. The
      // comparison adds 1 or 0 to the count.
      count += command.cmd == static_cast<std::int64_t>(korvesta::SystemCommandType::kArmDisarm) &&
               command.param0 == 1;
    }
    return count;
  }

  // The drone is built from ui_'s services, so ui_ is declared first and destroyed last. received_
  // is destroyed before notices_, which is why TearDown cancels the subscription itself.
  UiHarness ui_{flyingWithKeys()};
  testing_support::LoopbackDrone drone_{ui_.services()};
  common::Subscription notices_;
  std::vector<std::string> received_;
};

// The failure of an arm must not be tied to the life of the page that sent it, and a pending arm
// must not block later ones.
TEST_F(FlightScreenOverDroneTest, AnArmWhosePageWasCoveredStillReportsAndTheNextArmIsSent) {
  // With no answer the arm can end only by its timeout, which leaves time to replace the page
  // while the command is still open.
  drone_.link().neverAnswerCommands();
  tap("flightButton_arm");
  ASSERT_TRUE(runUntilArms(1)) << "the drone got no arm";

  showAnotherPageAndReturn();
  EXPECT_TRUE(received_.empty()) << "the arm has not timed out yet";
  ASSERT_TRUE(runUntil([&] { return !received_.empty(); }, 10s)) << "the arm's failure was lost";
  EXPECT_THAT(received_, ElementsAre(StartsWith("Failed to arm drone")));

  // The link keeps the first arm in its list, so one more sent makes two.
  tap("flightButton_arm");
  EXPECT_TRUE(runUntilArms(2)) << "the second ARM went nowhere";
}

// On the screen the station shows first, whose window comes after it, and on one built anew.
TEST_F(FlightScreenOverDroneTest, TheMenuTakesTheKeysAndCentresTheSticksAtOnce) {
  ManualControlActor& actor = *ui_.services().manualControlActor;
  KeyboardControlService& keyboard = *ui_.services().keyboardControlService;
  actor.start();
  const ControlsMapping keys = ControlsMapping::defaults();
  // Positions in the four-value control the drone receives, the same order as in the array
  // compared below.
  constexpr std::size_t kPitch = 1;
  constexpr std::size_t kThrust = 3;
  // Whether the drone soon gets the axis deflected.
  const auto flies = [this](std::size_t axis) {
    return runUntil(
        [&] {
          const auto sent = drone_.link().manualControls();
          return !sent.empty() && sent.back()[axis] > 0;
        },
        1s);
  };
  // The first pass uses the screen built with the harness, the second one built after a push and
  // pop; the keys are all released at the end of a pass so that the next starts clean.
  for (const bool rebuilt : {false, true}) {
    SCOPED_TRACE(rebuilt ? "after a page push and pop" : "the first screen");
    if (rebuilt) {
      showAnotherPageAndReturn();
    }
    QTest::keyPress(&ui_.window(), qtKeyOf(keys.keyThrustUp));
    ASSERT_TRUE(flies(kThrust));

    tap("menuButton");
    // The controls sent before the menu opened have all landed.
    ASSERT_TRUE(common::settle());
    // Marks where the controls sent under the open menu begin. With 10 already received, the wait
    // below needs 16, and the zero check covers index 10 onwards. Taken before settle, the count
    // would let late deflected controls into that range.
    const std::size_t opened = drone_.link().manualControlCount();
    EXPECT_TRUE(keyboard.heldKeys().empty()) << "opening the menu let go of the key";
    QTest::keyPress(&ui_.window(), qtKeyOf(keys.keyPitchForward));
    EXPECT_TRUE(keyboard.heldKeys().empty()) << "a key pressed over the menu flies nothing";
    ASSERT_TRUE(runUntil([&] { return drone_.link().manualControlCount() >= opened + 6; }, 1s));
    const auto sent = drone_.link().manualControls();
    EXPECT_THAT(std::vector(sent.begin() + static_cast<std::ptrdiff_t>(opened), sent.end()),
                Each(std::array<std::int64_t, 4>{0, 0, 0, 0}));

    // Closed, the menu gives the keys back: pressed again, they fly.
    ui_.key(Qt::Key_Escape);
    // Gives the menu a virtual second to finish closing before keys are sent to the screen again.
    ui_.step(1s);
    // The pitch key is still down from the press over the menu, so it is let go first and the next
    // press is a fresh one.
    QTest::keyRelease(&ui_.window(), qtKeyOf(keys.keyPitchForward));
    QTest::keyPress(&ui_.window(), qtKeyOf(keys.keyPitchForward));
    EXPECT_TRUE(flies(kPitch));
    QTest::keyRelease(&ui_.window(), qtKeyOf(keys.keyPitchForward));
    QTest::keyRelease(&ui_.window(), qtKeyOf(keys.keyThrustUp));
    ui_.step();
  }
  actor.stop();
}

// Armed in a manual mode the buttons are F, LAND, RTH; with the map main the go-to toggle comes
// first.
TEST_F(FlightScreenOverDroneTest, ATapAsTheFlightButtonsChangeReachesTheButtonUnderIt) {
  // Taps that fall between a change of the button row and the next frame must go by the new row: a
  // tap meant for the go-to toggle must not press F.
  simdrone::SimVehicle& vehicle = drone_.link().vehicle();
  vehicle.model().currentMode = simdrone::SimVehicle::kModeHold;
  drone_.link().sendStatus(1, true);
  // The arrival of the RTH button shows that the row already follows the reported status, so the
  // position of F can be measured.
  ASSERT_TRUE(
      runUntil([&] { return ui_.findItem(QStringLiteral("flightButton_rth")) != nullptr; }, 1s));
  // Taken before the swap, while F is in the first slot; after it the same point belongs to the
  // go-to toggle.
  const QPointF firstSlot = centreOf(ui_.findItem(QStringLiteral("flightButton_F")));
  const QPointF inset = insetCentreOf(ui_.window());
  // The swap puts the go-to toggle first; the tap comes before the next frame is drawn.
  const auto tapAt = [this](QPointF point) {
    // sendEvent delivers at once and runs no step, so nothing is drawn between the two taps. The
    // release carries NoButton because by then no button is held.
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent event(type, point, point, Qt::LeftButton,
                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                        Qt::NoModifier);
      QCoreApplication::sendEvent(&ui_.window(), &event);
    }
  };
  tapAt(inset);
  ASSERT_TRUE(UiHarness::pageContent(ui_.topPage())->property("mapMain").toBool());
  tapAt(firstSlot);
  ui_.step();
  EXPECT_TRUE(ui_.runtime().container()->read(gotoModeActiveProvider)) << "the go-to toggle missed";
  // A flight mode sent by mistake would need time to reach the drone; without this wait the check
  // could pass before it landed.
  ASSERT_TRUE(common::settle());
  EXPECT_THAT(drone_.link().commands(),
              Each(testing::Field(&testing_support::ReceivedCommand::cmd, Not(kSetModeCommand))))
      << "the tap sent a flight mode";
}

// What covers the first screen takes the keys and centres the sticks; what only shows over it
// does not.
TEST(DroneScreenCover, WhatTakesTheOperatorsInputReleasesTheKeys) {
  // A popup of the screen's window, opened over the screen.
  const auto openPopup = [](const char* qml) {
    // The returned function captures only the pointer, which is fine for the string literals
    // passed here. The popup goes into made, which keeps it open until the case ends.
    return [qml](UiHarness& ui, std::vector<std::unique_ptr<QObject>>& made) {
      QQmlComponent component(ui.runtime().engine());
      component.setData(QByteArray("import QtQuick.Controls\n") + qml, QUrl());
      // The parent is set at creation, so the popup already belongs to the flight screen's window
      // when open() is invoked.
      made.emplace_back(component.createWithInitialProperties(
          {{"parent", QVariant::fromValue(ui.find(QStringLiteral("droneScreen")))}}));
      ASSERT_NE(made.back(), nullptr) << component.errorString().toStdString();
      QMetaObject::invokeMethod(made.back().get(), "open");
    };
  };
  using Cover = std::function<void(UiHarness&, std::vector<std::unique_ptr<QObject>>&)>;
  // The bare Popup cases separate the conditions: modal alone or focus alone is enough to release
  // the keys, and with neither they stay held. Leaving the page logs a different reason from
  // covering it.
  const struct {
    const char* name;
    Cover cover;
    // What the log names as the reason; none: the keys stay held.
    const char* released;
  } cases[] = {
      {"the screen's menu",
       [](UiHarness& ui, auto&) {
         QQuickItem* const button = ui.find(QStringLiteral("menuButton"));
         ui.click(centreOf(button));
       },
       "flight screen covered"},
      {"a dialog", openPopup("Dialog {}"), "flight screen covered"},
      {"a drawer", openPopup("Drawer {}"), "flight screen covered"},
      {"a modal popup that takes no focus", openPopup("Popup { modal: true }"),
       "flight screen covered"},
      {"a popup that takes the focus", openPopup("Popup { focus: true }"), "flight screen covered"},
      {"another page",
       [](UiHarness& ui, auto&) { ui.runtime().navigator()->push(QStringLiteral("/settings")); },
       "flight screen closed"},
      {"a tooltip", openPopup("ToolTip { text: \"tip\" }"), nullptr},
      {"a popup that takes no focus", openPopup("Popup {}"), nullptr},
      {"an operator notice", [](UiHarness&, auto&) { reportUserErrorStr("Goto failed"); }, nullptr},
  };
  const ControlsMapping keys = ControlsMapping::defaults();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each case, so no popup, held key or log line of the previous one can
    // affect it.
    UiHarness ui(flyingWithKeys());
    const DroneControlState& sticks = ui.services().manualControlActor->controlState();
    QTest::keyPress(&ui.window(), qtKeyOf(keys.keyThrustUp));
    ui.step();
    // Index 3 is thrust and index 1 pitch. The held key must show its full 2900 first, or a later
    // 0 would prove nothing.
    ASSERT_EQ(sticks.getControlValues()[3], 2900);
    // Remembers how long the log is now, so that the read below takes just the text written after
    // the cover.
    std::size_t logged = common::readWholeFile(ui.logPath()).size();

    std::vector<std::unique_ptr<QObject>> made;
    c.cover(ui, made);
    ui.step(1s);
    // Pitch is pressed after the cover: where the keys were released both axes must be 0,
    // otherwise thrust stays 2900 and pitch joins it with 1300.
    QTest::keyPress(&ui.window(), qtKeyOf(keys.keyPitchForward));
    ui.step();
    const bool released = c.released != nullptr;
    EXPECT_EQ(sticks.getControlValues()[3], released ? 0 : 2900) << "thrust";
    EXPECT_EQ(sticks.getControlValues()[1], released ? 0 : 1300) << "pitch pressed over it";
    const std::string log = common::readNewText(ui.logPath(), logged);
    if (released) {
      EXPECT_THAT(log, HasSubstr(std::string("KeyboardControl: pressed-key state reset (") +
                                 c.released + ")"));
    } else {
      EXPECT_THAT(log, Not(HasSubstr("pressed-key state reset")));
    }
  }
}

// The start in its worst order: the screen is made before its window, and the window gets its
// popup overlay only with its first popup, after both.
TEST(DroneScreenCover, AnOverlayMadeAfterTheScreenAndItsWindowCoversItToo) {
  UiHarness ui(flyingWithKeys());
  const DroneControlState& sticks = ui.services().manualControlActor->controlState();
  const ControlsMapping keys = ControlsMapping::defaults();
  // A plain item stands in as the screen, with no window at the time attachKeyboard is called. It
  // is declared before the window, so it outlives it; setParentItem gives the window no ownership.
  QQuickItem screen;
  DroneScreenModel frame(*ui.runtime().container());
  frame.attachKeyboard(&screen);
  QQuickWindow window;
  screen.setParentItem(window.contentItem());
  // Checks the condition the test depends on: the screen is the window's one child item, so the
  // popup overlay has yet to be made.
  ASSERT_TRUE(window.contentItem()->childItems() == QList<QQuickItem*>{&screen})
      << "no overlay yet";
  QTest::keyPress(&window, qtKeyOf(keys.keyThrustUp));
  ui.step();
  ASSERT_EQ(sticks.getControlValues()[3], 2900) << "the screen's window flies";

  QQmlComponent component(ui.runtime().engine());
  component.setData("import QtQuick.Controls\nDialog {}", QUrl());
  const std::unique_ptr<QObject> dialog(
      component.createWithInitialProperties({{"parent", QVariant::fromValue(&screen)}}));
  ASSERT_NE(dialog, nullptr) << component.errorString().toStdString();
  // This first popup brings the overlay into the window, after the keyboard was attached, and it
  // still has to count as a cover.
  QMetaObject::invokeMethod(dialog.get(), "open");
  ui.step(1s);
  QTest::keyPress(&window, qtKeyOf(keys.keyPitchForward));
  ui.step();
  EXPECT_EQ(sticks.getControlValues()[3], 0) << "thrust";
  EXPECT_EQ(sticks.getControlValues()[1], 0) << "pitch pressed over it";
}

TEST_F(FlightScreenOverDroneTest, TheLightSwitchAsksTheDroneForTheNextModeAndShowsWhatItReports) {
  StationServices& services = ui_.services();
  // The source announces no changes and returns fixed fields of view, so nothing in it can alter
  // the light mode during the test.
  services.cameraControlActor =
      std::make_unique<CameraControlActor>(CameraControlActor::CameraStateSource{
          [](const std::function<void()>& /*changed*/) { return common::Subscription(); },
          [] {
            return CameraControlActor::CameraStateSource::FieldsOfView{63.7, 38.5};
          }});
  services.cameraControlActor->start(drone_.link().controller());
  simdrone::SimVehicle& vehicle = drone_.link().vehicle();
  const auto icon = [this] {
    return ui_.find(QStringLiteral("camModeButton"))->property("icon").toString();
  };
  // The light-mode bits (day, night, thermal) of the latest camera control the drone took; none
  // before the first.
  constexpr std::int64_t kLightModeBits = 0b1110;
  // Takes the latest camera control and masks its flags: 0b0101 & 0b1110 leaves 0b0100, bit 2, the
  // night mode. A payload that does not decode gives none, so the caller keeps waiting.
  const auto asked = [&vehicle]() -> std::optional<std::int64_t> {
    const auto& controls = vehicle.received(simdrone::layouts::cameraManualControl.id);
    if (controls.empty()) {
      return std::nullopt;
    }
    const auto decoded =
        simdrone::decode(simdrone::layouts::cameraManualControl, controls.back().frame.payload);
    return decoded ? std::optional(decoded->record.integer("flags") & kLightModeBits)
                   : std::nullopt;
  };
  // One tap: the picture before it, the bits the drone must be asked for, and the picture after
  // the drone's report.
  struct Turn {
    const char* shown;
    std::int64_t asked;
    const char* reported;
  };
  // Day while the drone has reported nothing; each tap asks for the next mode, night, thermal and
  // day again (bits 2, 3 and 1), and the picture follows the drone's report of it.
  const std::vector<Turn> turns = {
      {"DAY.svg", 1 << 2, "NIGHT.svg"},
      {"NIGHT.svg", 1 << 3, "TERMAL.svg"},
      {"TERMAL.svg", 1 << 1, "DAY.svg"},
  };
  // The reported picture of one turn is the shown one of the next, so the order of the turns
  // matters and the three lead back to day.
  for (const Turn& turn : turns) {
    SCOPED_TRACE(turn.shown);
    EXPECT_EQ(icon(), turn.shown);
    tap("camModeButton");
    ASSERT_TRUE(runUntil([&] { return asked() == turn.asked; }, 2s)) << "the drone was not asked";
    EXPECT_EQ(icon(), turn.shown) << "the picture changes only with the drone's report";
    // The status is sent by hand, so the test decides when the report comes and can check the
    // unchanged picture before it.
    vehicle.sendTelemetry(simdrone::layouts::gimbalCameraStatus.id);
    ASSERT_TRUE(runUntil([&] { return icon() == turn.reported; }, 2s)) << icon().toStdString();
  }
  EXPECT_TRUE(received_.empty());
}

// What the frame shows follows its rules, not a leftover of an earlier state.
TEST(DroneScreenFrame, PresenceFollowsThePadTheMainViewAndTheBanner) {
  // Looks at the loader's item, which is null while nothing is loaded, so this tests for existence
  // and not visibility.
  const auto loaded = [](UiHarness& ui, const char* slot) {
    QQuickItem* const loader = ui.find(QString::fromLatin1(slot));
    return loader != nullptr && qvariant_cast<QQuickItem*>(loader->property("item")) != nullptr;
  };
  const auto swap = [](UiHarness& ui) { ui.click(insetCentreOf(ui.window())); };
  struct Case {
    const char* name;
    std::string address;
    bool virtualPad;
    std::function<void(UiHarness& ui)> check;
  };
  // The checks capture loaded and swap by reference, which works because both are declared before
  // this list and outlive it.
  const std::vector<Case> cases = {
      {"no sticks while the virtual pad is off", "127.0.0.1", false,
       [&](UiHarness& ui) {
         EXPECT_FALSE(loaded(ui, "leftJoystickSlot"));
         EXPECT_FALSE(loaded(ui, "rightJoystickSlot"));
       }},
      {"both sticks while it is on", "127.0.0.1", true,
       [&](UiHarness& ui) {
         EXPECT_TRUE(loaded(ui, "leftJoystickSlot"));
         EXPECT_TRUE(loaded(ui, "rightJoystickSlot"));
       }},
      {"no layer switch while the video is the main view", "127.0.0.1", false,
       [&](UiHarness& ui) {
         EXPECT_FALSE(loaded(ui, "layerSwitchSlot"));
         swap(ui);
         EXPECT_TRUE(loaded(ui, "layerSwitchSlot")) << "the map is the main view";
         // Swapping back must unload the switch again, which a slot that loads once and stays
         // would fail.
         swap(ui);
         EXPECT_FALSE(loaded(ui, "layerSwitchSlot"));
       }},
      {"the banner's Open chip opens the configuration", "", false,
       [](UiHarness& ui) {
         // The empty address of this case is what brings up the banner with the chip.
         QQuickItem* const chip = ui.find(QStringLiteral("openChip"));
         ASSERT_NE(chip, nullptr);
         ui.click(chip->mapToScene(QPointF(chip->width() / 2, chip->height() / 2)));
         ui.step(1s);
         EXPECT_EQ(ui.pageCount(), 2);
         EXPECT_EQ(ui.topPage()->property("screen").toString(), "ConfigEditorScreen");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UiHarness::Options options = withAddress(c.address);
    // Set before the harness is built, so the screen starts with the pad in the wanted state.
    options.controlsMapping.virtualGamepadEnabled = c.virtualPad;
    UiHarness ui(std::move(options));
    c.check(ui);
  }
}

// Both harnesses keep developer mode on, the default of withAddress, so the address alone makes
// the difference. The banner items exist in either case and just their visibility changes.
TEST(DroneScreenBanners, ShownByAddressAndDeveloperMode) {
  {
    UiHarness ui(withAddress(""));
    EXPECT_TRUE(ui.find(QStringLiteral("interfaceSelectionBanner"))->isVisible());
    EXPECT_FALSE(ui.find(QStringLiteral("interfaceLostBanner"))->isVisible());
  }
  {
    UiHarness ui(withAddress("127.0.0.1"));
    EXPECT_FALSE(ui.find(QStringLiteral("interfaceSelectionBanner"))->isVisible());
    EXPECT_FALSE(ui.find(QStringLiteral("interfaceLostBanner"))->isVisible());
  }
}

}  // namespace
}  // namespace lumvane
