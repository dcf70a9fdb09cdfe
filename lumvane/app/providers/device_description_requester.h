#pragma once

#include <chrono>

#include "common/async/observable.h"
#include "common/async/task.h"
#include "common/state/async_value.h"
#include "korvesta/types/manet/devices.h"
#include "lumvane/drone_controller/drone_controller.h"

namespace lumvane {

// Asks one connected drone for its devices description until it answers, and writes the answer
// into the service manager's holder. The holder never takes an error from here: it stays loading
// until the answer arrives. Loop thread only.
class DeviceDescriptionRequester {
 public:
  using Holder = common::Observable<common::AsyncValue<korvesta::VehicleDevicesDescription>>;

  // Between a failed attempt and the next.
  static constexpr std::chrono::seconds kRetryDelay{5};

  // The holder outlives the requester.
  explicit DeviceDescriptionRequester(Holder& descriptionHolder)
      : descriptionHolder_(descriptionHolder) {}
  DeviceDescriptionRequester(const DeviceDescriptionRequester&) = delete;
  DeviceDescriptionRequester& operator=(const DeviceDescriptionRequester&) = delete;

  // Starts the request loop without waiting for it. The controller outlives the loop: the
  // requester is disposed before its connection is.
  void start(DroneController& controller);
  // Ends the loop at once, a request under way included; the holder is not written afterwards.
  void dispose();

  [[nodiscard]] bool isDisposed() const noexcept { return isDisposed_; }

 private:
  common::Task<void> run(DroneController* controller);

  Holder& descriptionHolder_;
  bool isDisposed_ = false;
  common::TaskScope scope_;  // last: the loop uses the members above
};

}  // namespace lumvane
