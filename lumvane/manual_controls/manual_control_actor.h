#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/async/observable.h"
#include "common/async/scheduler.h"
#include "common/async/subscription.h"
#include "common/async/task.h"
#include "common/errors/error_types.h"
#include "korvesta/types/manet/telemetry.h"
#include "lumvane/drone_session/drone_manager.h"
#include "lumvane/manual_controls/drone_control_state.h"
#include "lumvane/manual_controls/key_config.h"

namespace lumvane {

// Holds the stick values of manual flight and, while started, sends them to the active drone
// every 50 ms. Recognises the two-stick hold that arms a disarmed drone and disarms an armed
// one. The keyboard, the game pad and the on-screen sticks all write here. Loop thread only.
class ManualControlActor {
 public:
  using DroneHolder = common::Observable<std::shared_ptr<DroneManager>>;

  static constexpr std::chrono::milliseconds kSendInterval{50};
  static constexpr std::chrono::milliseconds kGestureHold{500};
  // How long the sticks stay out of the gesture before that counts as letting go of it.
  static constexpr std::chrono::milliseconds kReleaseSettle{150};
  // Every how many non-zero sends one is logged.
  static constexpr std::int64_t kLogEvery = 40;

  // Only the given axes change.
  struct ControlUpdate {
    std::optional<double> roll = std::nullopt;
    std::optional<double> pitch = std::nullopt;
    std::optional<double> yaw = std::nullopt;
    std::optional<double> thrust = std::nullopt;
  };

  // The holder is read at every use and outlives the actor.
  explicit ManualControlActor(const DroneHolder& activeDrone) : activeDrone_(activeDrone) {}
  ManualControlActor(const ManualControlActor&) = delete;
  ManualControlActor& operator=(const ManualControlActor&) = delete;

  // Starts the sends, the first one interval from now. Does nothing when started or disposed.
  // Cancels a hold being timed; a spent hold stays spent.
  void start();
  // Ends the sends and zeroes the sticks; cancels a hold being timed as start() does.
  void stop();
  void dispose();

  // Sets the given axes (clamped) and checks the arm/disarm hold; sends nothing by itself. One
  // hold fires once: only the sticks kept out of the gesture position for kReleaseSettle make it
  // ready again.
  void updateControl(ControlUpdate update);
  // Zeroes the sticks and cancels a hold being timed.
  void resetControls();
  // Zeroes the sticks while their sources are cut off (the flight screen covered): a hold being
  // timed is cancelled, a spent one stays spent, as the operator may still hold it.
  void suspendControls();
  common::Task<common::QxErrorPtr> setMode(korvesta::ControlMode mode);
  // One keyboard binding: down writes its value (its modifier value with shift), up writes 0.
  void applyKeyConfig(const KeyConfig& config, bool shiftPressed, bool keyDown);

  [[nodiscard]] const DroneControlState& controlState() const noexcept { return controlState_; }
  [[nodiscard]] bool started() const noexcept { return started_; }
  [[nodiscard]] bool droneArmed() const noexcept { return droneArmed_; }
  [[nodiscard]] bool gestureBusy() const noexcept { return gestureBusy_; }
  // Whether the next hold of the gesture would be timed: no hold is, and the last one was let go.
  [[nodiscard]] bool gestureReady() const noexcept { return gestureReady_; }

 private:
  void tick();
  [[nodiscard]] bool gestureHolds() const noexcept;
  // `released`: the update wrote an axis out of the gesture position.
  void checkGesture(bool released);
  void cancelGesture();
  void onGestureTimer();
  common::Task<void> runGesture(std::shared_ptr<DroneManager> drone, bool disarm);
  void subscribeArmedState();

  const DroneHolder& activeDrone_;
  DroneControlState controlState_;
  std::chrono::milliseconds sendInterval_ = kSendInterval;
  common::Timer sendTimer_;
  common::Timer gestureTimer_;
  common::Timer releaseTimer_;
  common::Subscription armedStateSub_;
  bool started_ = false;
  bool gestureReady_ = true;
  bool gestureBusy_ = false;
  bool droneArmed_ = false;
  std::int64_t sendCounter_ = 0;
  bool disposed_ = false;
  common::TaskScope scope_;  // last: the hold's arm or disarm uses the members above
};

}  // namespace lumvane
