#include "lumvane/manual_controls/manual_control_actor.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include <QString>

#include "common/logger/logger.h"

namespace lumvane {
namespace {

constexpr double kGestureLimit = 8000.0;

}  // namespace

void ManualControlActor::start() {
  if (started_ || disposed_) {
    return;
  }
  started_ = true;
  // The armed edge of a hold's own arm lands here while the sticks are still held: only a
  // release may make the gesture ready again, or one long hold would toggle the drone.
  gestureTimer_.cancel();
  subscribeArmedState();
  common::logInfo(common::lcControl(), "ManualControlActor: Started sending control messages");
  sendTimer_ = common::Scheduler::current().every(sendInterval_, [this] { tick(); });
}

void ManualControlActor::stop() {
  if (!started_) {
    return;
  }
  started_ = false;
  sendTimer_.cancel();
  gestureTimer_.cancel();
  armedStateSub_.cancel();
  // Zeroing is no release: the sources still hold the sticks and write them back one axis at a
  // time, so the gesture stays spent until one of them writes an axis out of its position.
  controlState_ = DroneControlState();
  common::logInfo(common::lcControl(), "ManualControlActor: Stopped sending control messages");
}

void ManualControlActor::dispose() {
  stop();
  armedStateSub_.cancel();
  cancelGesture();
  disposed_ = true;
}

void ManualControlActor::tick() {
  if (!started_) {
    return;
  }
  const std::shared_ptr<DroneManager>& drone = activeDrone_.value();
  if (!drone) {
    return;
  }
  const auto controls = controlState_.getControlValues();
  drone->controller().sendManualControl(controls);
  if (std::any_of(controls.begin(), controls.end(), [](std::int64_t v) { return v != 0; })) {
    const std::int64_t n = sendCounter_++;
    if (n % kLogEvery == 0) {
      common::logDebug(common::lcControl(), "Sent manual control: " + controlState_.toString());
    }
  }
}

void ManualControlActor::updateControl(ControlUpdate update) {
  // Written as not-in-position so that a value that is not a number, stored as 0, releases too.
  const auto notBelow = [](const std::optional<double>& v) { return v && !(*v < -kGestureLimit); };
  const bool released = notBelow(update.roll) || notBelow(update.pitch) ||
                        notBelow(update.thrust) || (update.yaw && !(*update.yaw > kGestureLimit));
  if (update.roll) {
    controlState_.setRoll(*update.roll);
  }
  if (update.pitch) {
    controlState_.setPitch(*update.pitch);
  }
  if (update.yaw) {
    controlState_.setYaw(*update.yaw);
  }
  if (update.thrust) {
    controlState_.setThrust(*update.thrust);
  }
  if (disposed_) {
    return;
  }
  if (!armedStateSub_.active()) {
    subscribeArmedState();
  }
  checkGesture(released);
}

void ManualControlActor::resetControls() {
  controlState_ = DroneControlState();
  cancelGesture();
}

void ManualControlActor::suspendControls() {
  controlState_ = DroneControlState();
  if (gestureTimer_.active()) {
    cancelGesture();
  }
}

void ManualControlActor::applyKeyConfig(const KeyConfig& config, bool shiftPressed, bool keyDown) {
  const bool withModifier =
      shiftPressed &&
      QString::fromStdString(config.modifier).compare("shift", Qt::CaseInsensitive) == 0;
  const double value = !keyDown ? 0.0 : (withModifier ? config.modifierValue : config.value);
  ControlUpdate update;
  if (config.action == "thrust") {
    update.thrust = value;
  } else if (config.action == "yaw") {
    update.yaw = value;
  } else if (config.action == "roll") {
    update.roll = value;
  } else if (config.action == "pitch") {
    update.pitch = value;
  } else {
    if (keyDown) {
      common::logInfo(common::lcControl(), "Unknown action: " + config.action);
    }
    return;
  }
  updateControl(update);
}

common::Task<common::QxErrorPtr> ManualControlActor::setMode(korvesta::ControlMode mode) {
  const std::shared_ptr<DroneManager> drone = activeDrone_.value();
  if (!drone) {
    co_return common::InternalError::create("No controller set");
  }
  auto error = co_await drone->controller().setMode(mode);
  co_return error;
}

bool ManualControlActor::gestureHolds() const noexcept {
  // Left stick down and to the right, right stick down and to the left.
  return controlState_.yaw() > kGestureLimit && controlState_.roll() < -kGestureLimit &&
         controlState_.thrust() < -kGestureLimit && controlState_.pitch() < -kGestureLimit;
}

void ManualControlActor::checkGesture(bool released) {
  // A release counts once the sticks have stayed out of the gesture for kReleaseSettle: some
  // keyboards report each repeat of a held key as a release and a press at the same instant.
  if (released && !releaseTimer_.active()) {
    releaseTimer_ = common::Scheduler::current().after(kReleaseSettle, [this] {
      releaseTimer_ = common::Timer();
      if (!gestureHolds()) {
        cancelGesture();
      }
    });
  }
  if (!gestureHolds()) {
    return;
  }
  releaseTimer_.cancel();
  if (!gestureReady_) {
    return;
  }
  gestureReady_ = false;
  gestureTimer_ = common::Scheduler::current().after(kGestureHold, [this] { onGestureTimer(); });
}

void ManualControlActor::cancelGesture() {
  gestureTimer_.cancel();
  releaseTimer_.cancel();
  gestureReady_ = true;
}

void ManualControlActor::onGestureTimer() {
  gestureTimer_ = common::Timer();
  if (!gestureHolds()) {
    // Let go before the hold was long enough, and not back yet: nothing was sent, so the next
    // hold is timed afresh.
    gestureReady_ = true;
    return;
  }
  if (gestureBusy_) {
    return;
  }
  std::shared_ptr<DroneManager> drone = activeDrone_.value();
  if (!drone) {
    return;
  }
  scope_.spawn(runGesture(std::move(drone), droneArmed_));
}

common::Task<void> ManualControlActor::runGesture(std::shared_ptr<DroneManager> drone,
                                                  bool disarm) {
  gestureBusy_ = true;
  try {
    FlightController& flight = drone->flightController();
    common::Task<common::QxErrorPtr> request =
        disarm ? flight.finishFlight() : flight.startFlight();
    auto error = co_await request;
    gestureBusy_ = false;
    if (error) {
      common::logError(common::lcControl(),
                       "ManualControlActor: failed to send arm/disarm by stick hold", error);
    } else {
      common::logInfo(common::lcControl(), std::string("ManualControlActor: ") +
                                               (disarm ? "disarm" : "arm") + " sent by stick hold");
    }
  } catch (const std::exception& exception) {
    gestureBusy_ = false;
    common::logError(common::lcControl(), "ManualControlActor: arm/disarm hold callback failed",
                     common::internalErrorFrom(exception));
  }
}

void ManualControlActor::subscribeArmedState() {
  armedStateSub_.cancel();
  droneArmed_ = false;
  const std::shared_ptr<DroneManager>& drone = activeDrone_.value();
  if (!drone) {
    return;
  }
  auto statuses = drone->controller().getTelemetryStream<korvesta::VehicleStatus>();
  if (!statuses) {
    return;
  }
  armedStateSub_ = statuses->listen(
      [this](const korvesta::VehicleStatus& status) {
        droneArmed_ = status.flags.has(korvesta::VehicleStatusFlags::kArmed);
      },
      [](const common::QxErrorPtr& error) {
        common::logError(common::lcControl(), "ManualControlActor: armed-state stream failed",
                         common::InternalError::create(error->format(), error->stackTraceString()));
      });
}

}  // namespace lumvane
