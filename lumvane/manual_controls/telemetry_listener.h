#pragma once

#include <functional>
#include <string>
#include <utility>

#include "common/async/subscription.h"
#include "common/logger/logger.h"
#include "lumvane/drone_controller/drone_controller.h"

namespace lumvane {

// Listens to the controller's messages of type T; the stream's errors are logged at error level
// as `errorText` with the error and its stack trace. Nothing when the controller has no such
// stream.
template <typename T>
[[nodiscard]] common::Subscription listenTelemetry(DroneController& controller,
                                                   std::string errorText,
                                                   std::function<void(const T&)> onData) {
  auto stream = controller.getTelemetryStream<T>();
  if (!stream) {
    return {};
  }
  return stream->listen(common::StreamHandlers<T>{
      std::move(onData),
      [text = std::move(errorText)](const common::QxErrorPtr& error) {
        common::logError(common::lcControl(), text, error,
                         error ? error->stackTraceString() : std::string());
      },
      {}});
}

}  // namespace lumvane
