/*
 * Sends simulated key events to a real QWindow and checks where they end up: published as
 * GamepadEvents by GamepadEventsService, or turned into stick values by KeyEventRouter and
 * KeyboardControlService. KeyEventsTest shows the window and collects what is published;
 * RoutedKeysTest puts the router in front of the same window as an event filter. CountingWindow
 * counts what gets through, which tells a consumed key from one that was passed on. The window
 * must be active before keys are sent, so SetUp waits for that.
 */
#include <gmock/gmock.h>

#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QWindow>
#include <QtTest/QTest>

#include <functional>
#include <vector>

#include "lumvane/manual_controls/gamepad_events_service.h"
#include "lumvane/manual_controls/key_event_router.h"
#include "lumvane/manual_controls/keyboard_control_service.h"
#include "lumvane/manual_controls/tests/manual_controls_test_support.h"

namespace lumvane {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Answers the input-method query as a focused text field does.
class TextField final : public QObject {
 public:
  bool event(QEvent* event) override {
    // Accepting the query with ImEnabled set to true marks this plain QObject as taking text, so
    // no real input widget is needed.
    if (event->type() == QEvent::InputMethodQuery) {
      auto& query = static_cast<QInputMethodQueryEvent&>(*event);
      query.setValue(Qt::ImEnabled, true);
      query.accept();
      return true;
    }
    if (event->type() == QEvent::KeyPress) {
      ++keys;
    }
    return QObject::event(event);
  }
  int keys = 0;
};

// Counts the key events it gets; with a text field it hands keys to it, as a screen does.
class CountingWindow final : public QWindow {
 public:
  // While textField is set it is reported as the focus object without going through Qt's own focus
  // handling. The pointer is not owned, so a test has to clear it before the field is destroyed.
  QObject* focusObject() const override {
    return textField != nullptr ? textField : QWindow::focusObject();
  }
  void keyPressEvent(QKeyEvent* event) override {
    ++keyEvents;
    if (textField != nullptr) {
      QCoreApplication::sendEvent(textField, event);
    }
  }
  // Releases are counted but not handed on, so the text field sees presses alone.
  void keyReleaseEvent(QKeyEvent* /*event*/) override { ++keyEvents; }

  TextField* textField = nullptr;
  int keyEvents = 0;
};

void key(QWindow& window, bool press, Qt::Key code, bool autoRepeat = false,
         Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::simulateEvent(&window, press, code, modifiers, QString(), autoRepeat);
}

// A held key as X11 sends it: press, then auto-repeat release/press pairs, then the release.
void holdX11(QWindow& window, Qt::Key code, int repeats) {
  key(window, true, code);
  // The auto-repeat flag is all that tells a repeat's release from the real one. A hold gives 2 +
  // 2 * repeats events, so 3 repeats make 8.
  for (int i = 0; i < repeats; ++i) {
    key(window, false, code, true);
    key(window, true, code, true);
  }
  key(window, false, code);
}

class KeyEventsTest : public testing_support::ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    window_.resize(200, 200);
    window_.show();
    window_.requestActivate();
    // Activation is asynchronous. If it fails, the fatal assertion ends SetUp and the test body is
    // not run.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  }

  std::vector<GamepadEvent> published(GamepadEventsService& service,
                                      const std::function<void()>& typing) {
    std::vector<GamepadEvent> events;
    // The listener writes to a local vector, so the queue is drained before the function returns
    // and the subscription goes with it.
    const common::Subscription subscription =
        service.events().listen([&](const GamepadEvent& event) { events.push_back(event); });
    typing();
    scheduler_.runUntilIdle();
    return events;
  }

  CountingWindow window_;
  common::Messenger messenger_;
};

TEST_F(KeyEventsTest, HookPublishesOnePressPerHoldAndNeverTakesTheKey) {
  GamepadEventsService service(messenger_);
  ASSERT_EQ(service.initialize(), nullptr);
  // Of the 8 events that reach the window, only the first press and the last release are
  // published, as 1.0 and 0.0. All 8 in keyEvents shows that the service listens without
  // consuming.
  const auto events = published(service, [&] { holdX11(window_, Qt::Key_H, 3); });
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].key, 'h');
  EXPECT_EQ(events[0].value, 1.0);
  EXPECT_EQ(events[1].key, 'h');
  EXPECT_EQ(events[1].value, 0.0);
  EXPECT_EQ(window_.keyEvents, 8);
}

TEST_F(KeyEventsTest, KeysForAFocusedTextFieldAreNotPublished) {
  TextField field;
  window_.textField = &field;
  GamepadEventsService service(messenger_);
  ASSERT_EQ(service.initialize(), nullptr);
  const auto events = published(service, [&] {
    key(window_, true, Qt::Key_H);
    key(window_, false, Qt::Key_H);
  });
  EXPECT_THAT(events, IsEmpty());
  EXPECT_EQ(field.keys, 1);
  // The field dies at the end of this body while window_ lives on in the fixture, so the pointer
  // must not stay behind.
  window_.textField = nullptr;
}

// An event filter sees each event before the window does, so a key the router consumes never
// raises keyEvents. The router is declared after the service because it is built on it and has to
// be destroyed first.
class RoutedKeysTest : public KeyEventsTest {
 protected:
  void SetUp() override {
    KeyEventsTest::SetUp();
    service_.start();
    window_.installEventFilter(&router_);
  }

  KeyboardControlService service_{actor_};
  KeyEventRouter router_{service_};
};

TEST_F(RoutedKeysTest, HeldLetterStaysThroughX11Pairs) {
  key(window_, true, Qt::Key_W);
  for (int i = 0; i < 3; ++i) {
    // Index 1 is pitch and 1300 is the value of W without Shift. Zeroing it on an auto-repeat
    // release would make the stick flicker during a hold.
    key(window_, false, Qt::Key_W, true);
    EXPECT_EQ(controls()[1], 1300);
    key(window_, true, Qt::Key_W, true);
    EXPECT_EQ(controls()[1], 1300);
  }
  key(window_, false, Qt::Key_W);
  EXPECT_EQ(controls()[1], 0);
  EXPECT_EQ(window_.keyEvents, 6);  // the bound press and release are consumed, repeats go on
  key(window_, true, Qt::Key_X);
  EXPECT_EQ(window_.keyEvents, 7);  // unbound keys go on
}

TEST_F(RoutedKeysTest, ShiftAfterALetterCountsAsARepeat) {
  key(window_, true, Qt::Key_W);
  // Shift moves no axis itself; its press and its release make the held W apply again, first with
  // 10000 and then with 1300.
  key(window_, true, Qt::Key_Shift, false, Qt::ShiftModifier);
  EXPECT_EQ(controls()[1], 10000);
  key(window_, false, Qt::Key_Shift);
  EXPECT_EQ(controls()[1], 1300);
  key(window_, false, Qt::Key_W);
  EXPECT_EQ(controls()[1], 0);
}

TEST_F(RoutedKeysTest, DeactivationAndCoverReleaseTheKeysAndTheLogSaysWhich) {
  const struct {
    const char* name;
    std::function<void()> release;
    const char* logged;
  } cases[] = {
      {"deactivated",
       [this] {
         QEvent deactivate(QEvent::WindowDeactivate);
         QCoreApplication::sendEvent(&window_, &deactivate);
       },
       "KeyboardControl: pressed-key state reset (focus lost)"},
      {"covered", [this] { router_.setCovered(true); },
       "KeyboardControl: pressed-key state reset (flight screen covered)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log keeps growing over the cases, so only lines added after this count are compared.
    const std::size_t before = logged("KeyboardControl: pressed").size();
    key(window_, true, Qt::Key_D);
    EXPECT_EQ(controls()[0], 1300);
    c.release();
    EXPECT_EQ(controls()[0], 0);
    EXPECT_TRUE(service_.heldKeys().empty());
    const auto lines = logged("KeyboardControl: pressed");
    EXPECT_THAT(std::vector(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
                ElementsAre(c.logged));
    // Under the cover this release is still recorded; without it, lifting the cover would make D
    // fly again and spoil the state.
    key(window_, false, Qt::Key_D);
    router_.setCovered(false);
  }
}

// The operator keeps a key down through another window: once the flight screen has the focus
// again, the key's next repeat flies it as before, and its release stops it.
TEST_F(RoutedKeysTest, AKeyHeldThroughAFocusLossFliesAgainWithItsNextRepeat) {
  key(window_, true, Qt::Key_D);
  QEvent deactivate(QEvent::WindowDeactivate);
  QCoreApplication::sendEvent(&window_, &deactivate);
  EXPECT_EQ(controls()[0], 0);
  // The pair starts with an auto-repeat release, which must leave the forgotten key alone; the
  // repeated press after it brings back 1300.
  key(window_, false, Qt::Key_D, true);
  key(window_, true, Qt::Key_D, true);
  EXPECT_EQ(controls()[0], 1300);
  key(window_, false, Qt::Key_D);
  EXPECT_EQ(controls()[0], 0);
  EXPECT_TRUE(service_.heldKeys().empty());
}

// Under a menu or a dialog no key flies; the keys held when it goes fly at once (the key pressed
// to close it ended their repeats), those let go under it do not.
TEST_F(RoutedKeysTest, UnderACoverNoKeyFliesAndTheKeysHeldWhenItGoesFly) {
  key(window_, true, Qt::Key_D);
  key(window_, true, Qt::Key_W);
  router_.setCovered(true);
  EXPECT_EQ(controls()[0], 0);
  EXPECT_EQ(controls()[1], 0);
  // A comes and goes, S goes down and stays, W is let go and D only repeats, so D and S are left
  // when the cover lifts.
  key(window_, true, Qt::Key_A);
  key(window_, false, Qt::Key_A);
  key(window_, true, Qt::Key_S);
  key(window_, false, Qt::Key_W);
  key(window_, false, Qt::Key_D, true);
  key(window_, true, Qt::Key_D, true);
  EXPECT_EQ(controls()[0], 0);
  EXPECT_EQ(controls()[1], 0);
  router_.setCovered(false);
  EXPECT_EQ(controls()[0], 1300) << "the key held through the cover";
  EXPECT_EQ(controls()[1], -1300) << "the key pressed under the cover and held, not the one let go";
  key(window_, false, Qt::Key_D);
  key(window_, false, Qt::Key_S);
  EXPECT_EQ(controls()[0], 0);
  EXPECT_EQ(controls()[1], 0);
  // The pitch checks alone could miss a W still listed as held, since releasing S zeroes the axis.
  // The empty list rules that out.
  EXPECT_TRUE(service_.heldKeys().empty());
}

}  // namespace
}  // namespace lumvane
