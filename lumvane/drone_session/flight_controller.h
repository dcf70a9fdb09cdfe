#pragma once

#include <memory>
#include <optional>

#include "common/async/observable.h"
#include "common/async/scheduler.h"
#include "common/async/stream.h"
#include "common/async/subscription.h"
#include "common/async/task.h"
#include "common/errors/error_types.h"
#include "common/logger/rate_limiter.h"
#include "korvesta/types/manet/telemetry.h"
#include "lumvane/drone_controller/drone_controller.h"
#include "lumvane/drone_session/drone_state.h"
#include "lumvane/drone_session/synchronized_updater.h"
#include "lumvane/storage/entities/flight.h"
#include "lumvane/storage/stores/flight_db_service.h"

namespace lumvane {

// Keeps the station's flight rows in step with what the drone reports: arming opens a row whose
// id goes to the drone, the drone echoes it in its status while the flight lasts, and rows are
// closed when the drone reports another flight or none. Turns the drone's position and status
// into DroneState snapshots that ordered handlers process one at a time, this controller's own
// bookkeeping first. Loop thread only.
class FlightController {
 public:
  using Handler = SynchronizedUpdater<DroneState>::Handler;

  // An arm whose flight the drone has not reported this long after its acknowledgement is given
  // up like a refused one.
  static constexpr common::Duration kArmConfirmLimit = std::chrono::seconds(10);

  // Neither is owned; both outlive the controller.
  FlightController(DroneController& controller, FlightDbService& flightDbService);
  ~FlightController();
  FlightController(const FlightController&) = delete;
  FlightController& operator=(const FlightController&) = delete;

  // Opens a flight row and arms the drone with its id. Does nothing while a flight is active, an
  // arm is pending or another call is still making its row.
  common::Task<common::QxErrorPtr> startFlight();
  // Disarms; the row is closed once the drone stops reporting the flight.
  common::Task<common::QxErrorPtr> finishFlight();
  common::Task<void> syncFlightFromStatus(korvesta::VehicleStatus status);

  // Runs after the handlers added before it, for every state that is not dropped.
  void addHandler(Handler handler) { updater_.addHandler(std::move(handler)); }

  // The flight the drone reports, or nothing.
  [[nodiscard]] const common::Observable<std::optional<Flight>>& activeFlight() const noexcept {
    return activeFlight_;
  }
  // The id sent with an arm that the drone has not reported yet.
  [[nodiscard]] std::optional<FlightId> pendingFlightId() const noexcept {
    return pendingFlightId_;
  }
  [[nodiscard]] SynchronizedUpdater<DroneState>& updater() noexcept { return updater_; }

  // Ends the subscriptions and the handlers; afterwards nothing is written and nothing restarts.
  void dispose();

 private:
  common::Task<common::QxErrorPtr> onState(DroneState current);
  common::Task<void> syncActiveFlight(FlightId id);
  common::Task<void> finishPreviousActiveFlight(FlightId id);
  common::Task<void> syncNoActiveFlight();
  // Closes every open row of the drone after an arm that failed or was never confirmed.
  common::Task<void> closeFailedArmFlights();
  common::Task<void> giveUpUnconfirmedArm();

  [[nodiscard]] std::weak_ptr<const bool> aliveToken() const { return alive_; }

  DroneController& controller_;
  FlightDbService& flightDbService_;
  DroneState state_;
  common::StreamController<DroneState> stateController_;
  SynchronizedUpdater<DroneState> updater_;
  common::Subscription vehPosSub_;
  common::Subscription vehStatusSub_;
  common::Observable<std::optional<Flight>> activeFlight_;
  std::optional<FlightId> pendingFlightId_;
  bool starting_ = false;
  // Until the first idle status of the connection has closed them, rows left open by an earlier
  // run may exist; afterwards only a flight reported or started since opens one.
  bool rowsMayBeOpen_ = true;
  common::Timer armConfirmTimer_;
  common::RateLimiter finishFailureLines_;
  // Expires at dispose(): coroutines check it after every await.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
  common::TaskScope scope_;  // last: its tasks use the members above
};

}  // namespace lumvane
