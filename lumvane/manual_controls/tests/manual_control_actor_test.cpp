/*
 * Runs ManualControlActor against a simulated drone and checks the stick values, the commands and
 * control messages that reach the drone, and the log. Two clocks are at work: timers run on the
 * fixture's scheduler and move only through advance(), while traffic over the link takes real time
 * and is awaited with spinUntil() or settle(). A check that nothing was sent therefore needs
 * settle() first, or a message still on its way would be missed. The cases form one table, and
 * each gets a fresh ActorRig.
 */
#include "lumvane/manual_controls/manual_control_actor.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/testing/spin.h"
#include "lumvane/drone_session/tests/drone_rig.h"
#include "lumvane/manual_controls/keyboard_control_service.h"
#include "lumvane/manual_controls/tests/manual_controls_test_support.h"
#include "lumvane/storage/tests/storage_test_support.h"

namespace lumvane {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using Controls = std::array<std::int64_t, 4>;
using Command = testing_support::ReceivedCommand;

using testing_support::kCentred;
using testing_support::kGesture;

// One actor over one drone connection to the simulated drone.
struct ActorRig {
  explicit ActorRig(FlightDbService& flights) {
    // The link has to be up before its node and controller are handed to the DroneManager, and the
    // holder is filled before the actor is built on it.
    EXPECT_TRUE(link.start());
    RegisteredDrone drone;
    drone.node = link.node();
    holder.set(DroneManager::create(drone, link.takeController(), flights));
    actor = std::make_unique<ManualControlActor>(holder);
  }
  // The actor goes first, while the holder and the drone it works on still exist. The holder is
  // dereferenced here, so a case that empties it must put a drone back before it ends.
  ~ActorRig() {
    actor->dispose();
    actor.reset();
    holder.value()->dispose();
  }
  ActorRig(const ActorRig&) = delete;
  ActorRig& operator=(const ActorRig&) = delete;

  // Lets what is on its way to the drone, and back, arrive.
  static void settle() { ASSERT_TRUE(common::settle()); }

  testing_support::DroneRig link;
  ManualControlActor::DroneHolder holder;
  std::unique_ptr<ManualControlActor> actor;
};

class ManualControlActorTest : public testing_support::MigratedDatabaseTest {
 public:
  // Returns the running case's lines that start with the prefix, in log order. Lines of earlier
  // cases lie before logBase_ and are skipped.
  [[nodiscard]] std::vector<std::string> logged(const std::string& prefix) const {
    const std::vector<std::string> all = loggedMessages();
    std::vector<std::string> lines;
    for (std::size_t i = logBase_; i < all.size(); ++i) {
      if (all[i].rfind(prefix, 0) == 0) {
        lines.push_back(all[i]);
      }
    }
    return lines;
  }

  // Public, like the other helpers, because the case lambdas work through a ManualControlActorTest
  // reference, and that gives the derived test class no access to protected members.
  void advance(common::Duration span) { scheduler_.advance(span); }

  // Holds the arm/disarm gesture for `span`, then centres the sticks.
  void hold(ActorRig& rig, common::Duration span) {
    rig.actor->updateControl(kGesture);
    advance(span);
    // A command fired by the hold gets time to arrive before the sticks are centred.
    ActorRig::settle();
    rig.actor->updateControl(kCentred);
  }

 protected:
  void SetUp() override {
    MigratedDatabaseTest::SetUp();
    // The cases count log lines, so messages down to the fine level have to get through.
    common::setLoggerLevel(common::LogLevel::fine);
    flights_ = std::make_unique<FlightDbService>(db_);
  }

  std::unique_ptr<FlightDbService> flights_;
  // Where the running case's log lines begin.
  std::size_t logBase_ = 0;
};

// The fields are the command number and its two parameters; command 3 arms with a first parameter
// of 1 and disarms with 0. The -1 stands for whatever flight id an arm carries.
const Command kArmAny{3, 1, -1};
const Command kDisarm{3, 0, 0};

// Arm commands match any flight id; the id is checked in the flight bookkeeping tests.
std::vector<Command> normalised(std::vector<Command> commands) {
  for (Command& command : commands) {
    // An arm such as {3, 1, 57} becomes {3, 1, -1} and so equals kArmAny. Disarms and other
    // commands stay as they are, so their parameters are still compared exactly.
    if (command.cmd == 3 && command.param0 == 1) {
      command.param1 = -1;
    }
  }
  return commands;
}

TEST_F(ManualControlActorTest, BehavesAsTheTableSays) {
  struct Case {
    const char* name;
    std::function<void(ManualControlActorTest&, ActorRig&)> run;
  };
  const std::vector<Case> cases = {
      {"clamping and rounding",
       [](ManualControlActorTest&, ActorRig& rig) {
         // Each update names some axes and leaves the others as they were. 12000 is clamped to
         // 10000 and minus infinity to -10000, while halves round away from zero: -123.5 gives
         // -124 and 123.5 gives 124.
         rig.actor->updateControl({.roll = 12000.0});
         rig.actor->updateControl({.pitch = -123.5});
         rig.actor->updateControl(
             {.yaw = 123.5, .thrust = -std::numeric_limits<double>::infinity()});
         EXPECT_EQ(rig.actor->controlState().getControlValues(),
                   (Controls{10000, -124, 124, -10000}));
         rig.actor->updateControl({.yaw = 500.0});
         EXPECT_EQ(rig.actor->controlState().getControlValues(),
                   (Controls{10000, -124, 500, -10000}));
         EXPECT_EQ(rig.actor->controlState().toString(),
                   "DroneControlState(roll: 10000, pitch: -124, yaw: 500, thrust: -10000)");
       }},
      {"not-a-number counts as zero",
       [](ManualControlActorTest& t, ActorRig& rig) {
         // Roll starts at 700 so that the zero seen later proves not-a-number overwrote it and was
         // not just ignored.
         rig.actor->updateControl({.roll = 700.0});
         rig.actor->updateControl({.roll = std::nan(""), .pitch = std::nan("")});
         rig.actor->start();
         t.advance(ManualControlActor::kSendInterval);
         ASSERT_TRUE(common::spinUntil([&] { return !rig.link.manualControls().empty(); }));
         EXPECT_EQ(rig.link.manualControls().back(), (Controls{0, 0, 0, 0}));
       }},
      {"centred sticks send zeros every interval and log nothing",
       [](ManualControlActorTest& t, ActorRig& rig) {
         rig.actor->start();
         // One millisecond short of the interval nothing may have gone out. The next step ends at
         // exactly three intervals, which makes three sends.
         t.advance(ManualControlActor::kSendInterval - 1ms);
         ActorRig::settle();
         EXPECT_TRUE(rig.link.manualControls().empty()) << "the first send is one interval later";
         t.advance(1ms + 2 * ManualControlActor::kSendInterval);
         ASSERT_TRUE(common::spinUntil([&] { return rig.link.manualControls().size() == 3; }));
         EXPECT_EQ(rig.link.manualControls().back(), (Controls{0, 0, 0, 0}));
         EXPECT_TRUE(t.logged("Sent manual control").empty());
       }},
      {"the first non-zero send is logged, then every 40th",
       [](ManualControlActorTest& t, ActorRig& rig) {
         rig.actor->start();
         rig.actor->updateControl({.roll = 100.0});
         // One line for the first send and one for every 40 after it: 81 sends give 1 + 80 / 40 =
         // 3 lines.
         t.advance(81 * ManualControlActor::kSendInterval);
         ASSERT_TRUE(common::spinUntil([&] { return rig.link.manualControls().size() == 81; }));
         EXPECT_EQ(t.logged("Sent manual control: "),
                   std::vector<std::string>(
                       3,
                       "Sent manual control: DroneControlState(roll: 100, pitch: 0, yaw: 0, "
                       "thrust: 0)"));
       }},
      {"start twice gives one timer and one line; stop when stopped logs nothing",
       [](ManualControlActorTest& t, ActorRig& rig) {
         rig.actor->start();
         rig.actor->start();
         t.advance(ManualControlActor::kSendInterval);
         ASSERT_TRUE(common::spinUntil([&] { return !rig.link.manualControls().empty(); }));
         // A second timer would have sent twice in this interval; settling gives that extra
         // message time to show up before the count is checked.
         ActorRig::settle();
         EXPECT_EQ(rig.link.manualControls().size(), 1U);
         rig.actor->stop();
         rig.actor->stop();
         EXPECT_EQ(t.logged("ManualControlActor: Started").size(), 1U);
         EXPECT_EQ(t.logged("ManualControlActor: Stopped").size(), 1U);
         t.advance(5 * ManualControlActor::kSendInterval);
         ActorRig::settle();
         EXPECT_EQ(rig.link.manualControls().size(), 1U);
       }},
      {"stop zeroes the sticks",
       [](ManualControlActorTest&, ActorRig& rig) {
         rig.actor->start();
         rig.actor->updateControl({.roll = 300.0, .thrust = 2900.0});
         rig.actor->stop();
         EXPECT_EQ(rig.actor->controlState().getControlValues(), (Controls{0, 0, 0, 0}));
       }},
      {"resetControls zeroes the sticks and cancels a hold being timed",
       [](ManualControlActorTest& t, ActorRig& rig) {
         rig.actor->updateControl(kGesture);
         // The two stretches add up to 800 ms, well over the 500 ms a hold needs. No command may
         // come, because the reset between them leaves only 400 ms on the clock.
         t.advance(400ms);
         rig.actor->resetControls();
         rig.actor->updateControl(kGesture);
         t.advance(400ms);
         ActorRig::settle();
         EXPECT_TRUE(rig.link.commands().empty()) << "the hold started again after the reset";
         rig.actor->resetControls();
         EXPECT_EQ(rig.actor->controlState().getControlValues(), (Controls{0, 0, 0, 0}));
       }},
      {"setMode goes to the active drone, or fails without one",
       [](ManualControlActorTest&, ActorRig& rig) {
         auto sent = rig.actor->setMode(korvesta::ControlMode::kManualPosition);
         ASSERT_TRUE(common::spinUntil([&] { return sent.done(); }));
         EXPECT_EQ(sent.takeResult(), nullptr);
         EXPECT_THAT(rig.link.commands(), ElementsAre(Command{4, 3, 0}));
         // Keeps the DroneManager alive while the holder is empty, so that it can be put back for
         // the rig's destructor.
         const std::shared_ptr<DroneManager> drone = rig.holder.value();
         rig.holder.set(nullptr);
         auto refused = rig.actor->setMode(korvesta::ControlMode::kManualPosition);
         // Without a drone the failure is there at once, so there is nothing to wait for.
         ASSERT_TRUE(refused.done());
         const common::QxErrorPtr error = refused.takeResult();
         ASSERT_NE(error, nullptr);
         EXPECT_THAT(error->format(), testing::HasSubstr("No controller set"));
         rig.holder.set(drone);
       }},
      {"yaw of exactly 8000 is not the gesture",
       [](ManualControlActorTest& t, ActorRig& rig) {
         // The limits are exclusive. Here yaw sits exactly on 8000 with the other axes well past
         // theirs; the second update puts roll on -8000 instead, with yaw at 9000. Neither fires,
         // even after 5 s.
         rig.actor->updateControl(
             {.roll = -9000.0, .pitch = -9000.0, .yaw = 8000.0, .thrust = -9000.0});
         t.advance(5s);
         rig.actor->updateControl({.roll = -8000.0, .yaw = 9000.0});
         t.advance(5s);
         ActorRig::settle();
         EXPECT_TRUE(rig.link.commands().empty());
       }},
      {"a hold of 499 ms does nothing",
       [](ManualControlActorTest& t, ActorRig& rig) {
         t.hold(rig, 499ms);
         // The extra second shows that letting go cancelled the timing and did not merely delay
         // it.
         t.advance(1s);
         ActorRig::settle();
         EXPECT_TRUE(rig.link.commands().empty());
       }},
      {"a hold of 500 ms arms once",
       [](ManualControlActorTest& t, ActorRig& rig) {
         t.hold(rig, 500ms);
         ASSERT_TRUE(common::spinUntil([&] { return !rig.link.commands().empty(); }));
         EXPECT_THAT(normalised(rig.link.commands()), ElementsAre(kArmAny));
         // The actor stays busy after the command is sent, until the drone's reply has been dealt
         // with.
         EXPECT_TRUE(common::spinUntil([&] { return !rig.actor->gestureBusy(); }));
         EXPECT_EQ(t.logged("ManualControlActor: arm sent by stick hold").size(), 1U);
       }},
      {"a hold of 5 s still arms once",
       [](ManualControlActorTest& t, ActorRig& rig) {
         rig.actor->updateControl(kGesture);
         // Fifty steps of 100 ms make 5 s. Writing the same gesture again must neither restart the
         // timing, which would keep it from firing, nor count as a new hold, which would fire it
         // again.
         for (int i = 0; i < 50; ++i) {
           t.advance(100ms);
           rig.actor->updateControl(kGesture);
         }
         ASSERT_TRUE(common::spinUntil([&] { return !rig.link.commands().empty(); }));
         ActorRig::settle();
         EXPECT_THAT(normalised(rig.link.commands()), ElementsAre(kArmAny));
       }},
      {"start and stop leave a spent hold spent; only a release readies the next",
       [](ManualControlActorTest& t, ActorRig& rig) {
         rig.link.reportStatusEvery(100ms);
         rig.actor->updateControl(kGesture);
         t.advance(500ms);
         ASSERT_TRUE(common::spinUntil([&] { return !rig.link.commands().empty(); }));
         ASSERT_TRUE(common::spinUntil([&] { return !rig.actor->gestureBusy(); }));
         // The armed edge of that arm, then the disarmed edge, while the sources keep writing
         // the held sticks back one axis at a time.
         for (const bool started : {true, false}) {
           // Stopping zeroes the sticks, and the writes below pass through positions outside the
           // gesture. No scheduler time passes until all four axes are back, so none of this may
           // count as a release. Each round lasts 2 s, long enough for four more holds if it did.
           if (started) {
             rig.actor->start();
           } else {
             rig.actor->stop();
           }
           for (int i = 0; i < 20; ++i) {
             rig.actor->updateControl({.roll = kGesture.roll});
             rig.actor->updateControl({.pitch = kGesture.pitch});
             rig.actor->updateControl({.yaw = kGesture.yaw});
             rig.actor->updateControl({.thrust = kGesture.thrust});
             t.advance(100ms);
             // The drone's armed status lands between the writes.
             ActorRig::settle();
           }
         }
         ActorRig::settle();
         EXPECT_EQ(rig.link.commands().size(), 1U);
         // Moving one axis out is enough to let go, but the sticks have to stay out for
         // kReleaseSettle before the next hold counts. The drone is armed by then, so that hold
         // sends a disarm.
         rig.actor->updateControl({.yaw = 0.0});
         t.advance(ManualControlActor::kReleaseSettle);
         EXPECT_TRUE(rig.actor->gestureReady());
         t.hold(rig, 500ms);
         ASSERT_TRUE(common::spinUntil([&] { return rig.link.commands().size() == 2; }));
         EXPECT_EQ(rig.link.commands().back(), kDisarm);
       }},
      {"a hold kept through a cover fires once; let go under it, the next one is timed",
       [](ManualControlActorTest& t, ActorRig& rig) {
         // Shift has to count as pressed: the plain values, such as 2600 for yaw, lie short of the
         // gesture's limit of 8000, while the shifted ones are 10000.
         struct : KeyboardState {
           [[nodiscard]] bool shiftPressed() const override { return true; }
         } shift;
         rig.link.reportStatusEvery(100ms);
         KeyboardControlService keys(*rig.actor, shift);
         keys.start();
         // With Shift these keys give yaw 10000 and thrust, roll and pitch -10000, which is the
         // gesture.
         const std::vector<LogicalKey> hold{'e', 'f', 'a', 's'};
         for (const LogicalKey key : hold) {
           keys.handleKeyDown(key);
         }
         t.advance(500ms);
         ASSERT_TRUE(common::spinUntil([&] { return !rig.link.commands().empty(); }));
         ASSERT_TRUE(common::spinUntil([&] { return !rig.actor->gestureBusy(); }));
         // Reports come every 100 ms, so 200 ms leaves room for one that shows the drone armed.
         t.advance(200ms);
         ActorRig::settle();
         ASSERT_TRUE(rig.actor->droneArmed());
         // A menu opened and closed with the keys still down: they fly again, the hold does not.
         keys.cover();
         keys.uncover();
         for (int i = 0; i < 20; ++i) {
           t.advance(100ms);
           keys.handleKeyRepeat();
         }
         ActorRig::settle();
         EXPECT_EQ(rig.link.commands().size(), 1U);
         keys.cover();
         for (const LogicalKey key : hold) {
           // The releases are only recorded while covered. On uncovering no key is left to fly,
           // the sticks stay centred, and after the settle time the gesture is ready again.
           keys.coveredKey(key, false);
         }
         keys.uncover();
         t.advance(ManualControlActor::kReleaseSettle);
         EXPECT_TRUE(rig.actor->gestureReady());
         keys.stop();
       }},
      {"the hold disarms an armed drone",
       [](ManualControlActorTest& t, ActorRig& rig) {
         rig.actor->updateControl({.roll = 0.0});
         rig.link.sendStatus(0, true);
         // The last known armed state decides between arm and disarm, so the hold may not begin
         // until the report has been taken in.
         ASSERT_TRUE(common::spinUntil([&] { return rig.actor->droneArmed(); }));
         t.hold(rig, 500ms);
         ASSERT_TRUE(common::spinUntil([&] { return !rig.link.commands().empty(); }));
         EXPECT_THAT(rig.link.commands(), ElementsAre(kDisarm));
         EXPECT_TRUE(common::spinUntil(
             [&] { return !t.logged("ManualControlActor: disarm sent by stick hold").empty(); }));
       }},
      {"a second hold while the first waits for its reply does nothing",
       [](ManualControlActorTest& t, ActorRig& rig) {
         // With no reply the first arm stays pending, and the actor remains busy through the whole
         // second hold.
         rig.link.neverAnswerCommands();
         t.hold(rig, 500ms);
         ASSERT_TRUE(common::spinUntil([&] { return !rig.link.commands().empty(); }));
         EXPECT_TRUE(rig.actor->gestureBusy());
         t.hold(rig, 500ms);
         ActorRig::settle();
         EXPECT_EQ(normalised(rig.link.commands()).size(), 1U);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the rig is built, so lines logged while it is set up belong to this case too.
    logBase_ = loggedMessages().size();
    ActorRig rig(*flights_);
    // A fatal assertion inside a case returns from its lambda only. The rig is then torn down and
    // the remaining cases still run.
    c.run(*this, rig);
  }
}

}  // namespace
}  // namespace lumvane
