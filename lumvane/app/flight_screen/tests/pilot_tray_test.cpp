/*
 * Drives a tray controller on a fake clock and checks which notification peeks out, for how long,
 * and what holds a peek back. The fixture remembers the last list and hands the controller both
 * the old and the new one, so a test reads as a series of provider updates. Novelty goes by key: a
 * changed text under a known key starts no peek.
 */
#include "lumvane/app/flight_screen/pilot_tray_controller.h"

#include <gmock/gmock.h>

#include <chrono>
#include <memory>

#include "common/async/fake_scheduler.h"

namespace lumvane {
namespace {

using namespace std::chrono_literals;
using List = std::vector<PilotNotification>;

const PilotNotification kOffline{"drone_offline", "Drone is offline", PilotNotificationLevel::max};
const PilotNotification kLanding{"auto_landing", "Landing in 5 s", PilotNotificationLevel::mid};
const PilotNotification kFenceWarning{"geofence_warning", "Geofence near",
                                      PilotNotificationLevel::mid};
const PilotNotification kFenceError{"geofence_error", "Geofence reached",
                                    PilotNotificationLevel::max};

class PilotTrayTest : public testing::Test {
 protected:
  // Feeds `next` as the provider would, after the list held before.
  void feed(const List& next) {
    // The list held before goes in first and is replaced only afterwards; in the other order the
    // key would already be in the old list and nothing would look new.
    tray_.onNotifications(current_, next);
    current_ = next;
  }
  [[nodiscard]] std::optional<std::string> peekKey() const {
    return tray_.peek() ? std::optional<std::string>(tray_.peek()->key) : std::nullopt;
  }

  // Declared before the tray, so it is destroyed after it; the peek runs out on this clock.
  common::FakeScheduler scheduler_;
  int changes_ = 0;
  List current_;
  PilotTrayController tray_{[this] { ++changes_; }};
};

TEST_F(PilotTrayTest, NewKeyPeeksForTwoSecondsAndNewTextDoesNot) {
  feed({kOffline});
  EXPECT_EQ(peekKey(), "drone_offline");
  scheduler_.advance(1999ms);
  EXPECT_TRUE(tray_.peek());
  scheduler_.advance(1ms);
  EXPECT_FALSE(tray_.peek());

  PilotNotification countdown = kOffline;
  countdown.text = "changed";
  feed({countdown});
  EXPECT_FALSE(tray_.peek());
}

TEST_F(PilotTrayTest, LaterOfTwoNewKeysPeeksAndNewerKeyRestartsWithItsSnapshot) {
  feed({kOffline, kLanding});
  EXPECT_EQ(peekKey(), "auto_landing");

  feed({kLanding});
  scheduler_.advance(1500ms);
  feed({kLanding, kOffline});
  EXPECT_EQ(peekKey(), "drone_offline");
  // 3000 ms after the first peek began but 1500 ms into the second, so the newer key got its own
  // full two seconds.
  scheduler_.advance(1500ms);
  EXPECT_EQ(peekKey(), "drone_offline");

  PilotNotification later = kOffline;
  later.text = "still offline";
  feed({kLanding, later});
  EXPECT_EQ(tray_.peek()->text, kOffline.text);
  scheduler_.advance(500ms);
  EXPECT_FALSE(tray_.peek());
}

TEST_F(PilotTrayTest, ReturningKeyAndWarningTurnedErrorPeekAgain) {
  feed({kFenceWarning});
  scheduler_.advance(2s);
  feed({kFenceError});
  EXPECT_EQ(peekKey(), "geofence_error");
  scheduler_.advance(2s);
  // An empty list forgets the key, so the same notification counts as new when it returns.
  feed({});
  feed({kFenceError});
  EXPECT_EQ(peekKey(), "geofence_error");
}

TEST_F(PilotTrayTest, NothingPeeksWhileExpandedNorAfterClosing) {
  feed({kLanding});
  tray_.toggleExpanded();
  EXPECT_FALSE(tray_.peek());
  feed({kLanding, kOffline});
  EXPECT_FALSE(tray_.peek());
  // Closing does not make up for the key that arrived while the tray was expanded.
  tray_.toggleExpanded();
  PilotNotification later = kOffline;
  later.text = "still offline";
  feed({kLanding, later});
  EXPECT_FALSE(tray_.peek());
}

TEST_F(PilotTrayTest, ExpandedSurvivesAnEmptyList) {
  feed({kOffline});
  tray_.toggleExpanded();
  feed({});
  EXPECT_TRUE(tray_.expanded());
  feed({kOffline});
  EXPECT_FALSE(tray_.peek());
}

TEST(PilotTray, DestructionCancelsThePeek) {
  common::FakeScheduler scheduler;
  int changes = 0;
  auto tray = std::make_unique<PilotTrayController>([&] { ++changes; });
  tray->onNotifications({}, {kOffline});
  tray.reset();
  // Cleared after the destruction, so that only a timer outliving the tray could raise it.
  changes = 0;
  scheduler.advance(3s);
  EXPECT_EQ(changes, 0);
}

}  // namespace
}  // namespace lumvane
