#include "lumvane/drone_session/flight_controller.h"

#include <string>
#include <utility>

#include "common/lifetime/scope_exit.h"
#include "common/logger/logger.h"
#include "lumvane/notices/user_error_bus.h"

namespace lumvane {
namespace {

// Clears a flag when the coroutine that set it ends, unless its owner went first.
class FlagGuard {
 public:
  FlagGuard(bool& flag, std::weak_ptr<const bool> alive) : flag_(flag), alive_(std::move(alive)) {
    flag_ = true;
  }
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;
  ~FlagGuard() {
    if (!alive_.expired()) {
      flag_ = false;
    }
  }

 private:
  bool& flag_;
  std::weak_ptr<const bool> alive_;
};

common::QxErrorPtr disposedError() {
  return common::InternalError::create("Flight controller disposed");
}

}  // namespace

FlightController::FlightController(DroneController& controller, FlightDbService& flightDbService)
    : controller_(controller),
      flightDbService_(flightDbService),
      updater_(stateController_.stream()) {
  const auto forwardError = [this](const common::QxErrorPtr& error) {
    stateController_.addError(error);
  };
  if (auto positions = controller_.getTelemetryStream<korvesta::VehiclePosition>()) {
    vehPosSub_ = positions->listen(
        [this](const korvesta::VehiclePosition& position) {
          state_.position = std::make_shared<const korvesta::VehiclePosition>(position);
          stateController_.add(state_);
        },
        forwardError);
  }
  if (auto statuses = controller_.getTelemetryStream<korvesta::VehicleStatus>()) {
    vehStatusSub_ = statuses->listen(
        [this](const korvesta::VehicleStatus& status) {
          state_.status = std::make_shared<const korvesta::VehicleStatus>(status);
          stateController_.add(state_);
        },
        forwardError);
  }
  updater_.addHandler([this](std::optional<DroneState>, DroneState current) {
    return onState(std::move(current));
  });
}

FlightController::~FlightController() { dispose(); }

common::Task<common::QxErrorPtr> FlightController::onState(DroneState current) {
  if (current.status) {
    co_await syncFlightFromStatus(*current.status);
  }
  co_return nullptr;
}

common::Task<common::QxErrorPtr> FlightController::startFlight() {
  if (activeFlight_.value() || pendingFlightId_ || starting_ || !alive_) {
    co_return nullptr;
  }
  const std::weak_ptr<const bool> alive = aliveToken();
  const FlagGuard starting(starting_, alive);
  auto [flight, createError] = co_await flightDbService_.createFlight(controller_.nodeAddress());
  if (alive.expired()) {
    co_return disposedError();
  }
  if (createError) {
    co_return createError;
  }
  if (!flight) {
    co_return common::InternalError::create("Failed to create flight");
  }
  pendingFlightId_ = flight->id;
  bool sent = false;
  // Also when the caller drops this task: an arm left pending would make every later one return
  // at once, and would keep the flight rows from being closed.
  const common::ScopeExit endPending([this, alive, &sent, id = flight->id] {
    if (!sent && !alive.expired() && pendingFlightId_ == id) {
      pendingFlightId_.reset();
    }
  });
  auto armError = co_await controller_.arm(flight->id.value);
  if (alive.expired()) {
    co_return armError ? armError : disposedError();
  }
  if (armError) {
    co_await closeFailedArmFlights();
    co_return armError;
  }
  sent = true;
  if (pendingFlightId_ == flight->id) {
    armConfirmTimer_ = common::Scheduler::current().after(
        kArmConfirmLimit, [this] { scope_.spawn(giveUpUnconfirmedArm()); });
  }
  co_return nullptr;
}

common::Task<common::QxErrorPtr> FlightController::finishFlight() { return controller_.disarm(); }

common::Task<void> FlightController::closeFailedArmFlights() {
  const std::weak_ptr<const bool> alive = aliveToken();
  auto error = co_await flightDbService_.markActiveFlightsFinished(controller_.nodeAddress());
  if (error) {
    common::logError(common::lcFlight(), "Failed to finish failed arm flight", error);
    // The rows stay open: the next idle status tries again.
    if (!alive.expired()) {
      rowsMayBeOpen_ = true;
    }
  }
}

common::Task<void> FlightController::giveUpUnconfirmedArm() {
  if (!pendingFlightId_) {
    co_return;
  }
  const FlightId unconfirmed = *pendingFlightId_;
  const std::weak_ptr<const bool> alive = aliveToken();
  co_await closeFailedArmFlights();
  // A status that reported the flight meanwhile has taken it over.
  if (alive.expired() || pendingFlightId_ != unconfirmed) {
    co_return;
  }
  pendingFlightId_.reset();
  reportUserErrorStr("Drone did not confirm arming");
}

common::Task<void> FlightController::syncFlightFromStatus(korvesta::VehicleStatus status) {
  if (!alive_) {
    co_return;
  }
  if (status.flightId > 0) {
    co_await syncActiveFlight(FlightId(status.flightId));
  } else {
    co_await syncNoActiveFlight();
  }
}

common::Task<void> FlightController::syncActiveFlight(FlightId id) {
  pendingFlightId_.reset();
  armConfirmTimer_.cancel();
  rowsMayBeOpen_ = true;
  if (activeFlight_.value() && activeFlight_.value()->id == id) {
    co_return;
  }
  const std::weak_ptr<const bool> alive = aliveToken();
  co_await finishPreviousActiveFlight(id);
  if (alive.expired()) {
    co_return;
  }
  auto [flight, error] = co_await flightDbService_.getFlightById(id);
  if (alive.expired()) {
    co_return;
  }
  if (error) {
    common::logError(common::lcFlight(), "Failed to get flight by status flightId=" + id.toString(),
                     error);
    co_return;
  }
  activeFlight_.set(std::move(flight));
}

common::Task<void> FlightController::finishPreviousActiveFlight(FlightId id) {
  const std::optional<Flight>& active = activeFlight_.value();
  if (!active || active->id == id) {
    co_return;
  }
  const FlightId previous = active->id;
  activeFlight_.set(std::nullopt);
  auto error = co_await flightDbService_.markFlightFinished(previous);
  if (error) {
    common::logError(common::lcFlight(),
                     "Failed to finish previous active flight oldFlightId=" + previous.toString() +
                         " newFlightId=" + id.toString(),
                     error);
  }
}

common::Task<void> FlightController::syncNoActiveFlight() {
  // A flight being started counts as pending from its first step: its row may exist before the
  // pending id is known, and must not be closed by a status sent before the arm.
  if (pendingFlightId_ || starting_) {
    rowsMayBeOpen_ = true;
    co_return;
  }
  activeFlight_.set(std::nullopt);
  // The drone reports its status several times a second: the rows are closed once when it goes
  // idle, not at every report.
  if (!rowsMayBeOpen_) {
    co_return;
  }
  rowsMayBeOpen_ = false;
  const std::weak_ptr<const bool> alive = aliveToken();
  auto error = co_await flightDbService_.markActiveFlightsFinished(controller_.nodeAddress());
  if (error && !alive.expired()) {
    // A row left open is tried again at the next idle status; a broken database would then write
    // a line for each.
    rowsMayBeOpen_ = true;
    if (const auto suppressed = finishFailureLines_.allow()) {
      common::logError(
          common::lcFlight(),
          common::withSuppressedNote("Failed to finish local active flights", *suppressed), error);
    }
  }
}

void FlightController::dispose() {
  if (!alive_) {
    return;
  }
  alive_.reset();
  vehPosSub_.cancel();
  vehStatusSub_.cancel();
  activeFlight_.dispose();
  stateController_.close();
  updater_.dispose();
  armConfirmTimer_.cancel();
}

}  // namespace lumvane
