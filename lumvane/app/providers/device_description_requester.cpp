/*
 * Repeats the devices description request in a coroutine until one succeeds, waiting five seconds
 * after each failure, timeouts included. start() spawns the loop in scope_; dispose() sets the
 * flag before cancelling, and a later start() does nothing.
 */
#include "lumvane/app/providers/device_description_requester.h"

#include "common/async/scheduler.h"
#include "common/logger/logger.h"

namespace lumvane {

namespace {

// The drone not answering in time is its normal silence, not worth a log line.
bool isTimeout(const common::QxErrorPtr& error) {
  const auto* user = dynamic_cast<const common::UserError*>(error.get());
  return user != nullptr && user->message() == "Timeout";
}

}  // namespace

void DeviceDescriptionRequester::start(DroneController& controller) {
  if (isDisposed_) {
    return;
  }
  scope_.spawn(run(&controller));
}

void DeviceDescriptionRequester::dispose() {
  isDisposed_ = true;
  scope_.cancelAll();
}

common::Task<void> DeviceDescriptionRequester::run(DroneController* controller) {
  while (!isDisposed_) {
    auto [description, error] = co_await controller->requestDevicesDescription();
    // Checked again because dispose() may have run while the request was awaited, and the holder
    // must not be written after that.
    if (isDisposed_) {
      co_return;
    }
    if (description) {
      descriptionHolder_.set(
          common::AsyncValue<korvesta::VehicleDevicesDescription>::data(std::move(*description)));
      co_return;
    }
    if (!isTimeout(error)) {
      common::logQxError(common::lcLink(), error);
    }
    co_await common::sleep(kRetryDelay);
  }
}

}  // namespace lumvane
