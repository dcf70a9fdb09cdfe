#pragma once

#include <QObject>
#include <QVariantMap>

#include <cstdint>
#include <map>
#include <memory>

#include "common/async/stream.h"
#include "common/async/task.h"
#include "common/channel/event_channel.h"
#include "common/errors/error_types.h"
#include "common/logger/rate_limiter.h"
#include "lumvane/manual_controls/gamepad_event.h"

namespace lumvane {

// The application's end of game-pad input: the host's channel maps, and every key of the
// computer keyboard as a button, become one stream of changes. Keeps each device's last state so
// that only changes are published. Loop thread only.
class GamepadEventsService {
 public:
  // The messenger outlives the service.
  explicit GamepadEventsService(common::Messenger& messenger = common::messenger());
  ~GamepadEventsService();
  GamepadEventsService(const GamepadEventsService&) = delete;
  GamepadEventsService& operator=(const GamepadEventsService&) = delete;

  // Installs the keyboard hook and listens to the channel; nothing when already done.
  [[nodiscard]] common::QxErrorPtr initialize();
  [[nodiscard]] common::Stream<GamepadEvent> events() const { return events_.stream(); }
  // Ends both inputs and closes the stream; the service is not used again.
  common::Task<void> dispose();

  [[nodiscard]] bool initialized() const noexcept { return initialized_; }

 private:
  class KeyboardHook;

  void handleNativeEvent(const QVariantMap& map);
  void axisChange(std::int64_t device, std::int64_t axis, double value);
  void buttonChange(std::int64_t device, std::int64_t key, bool pressed);
  void publishAxis(std::int64_t device, std::int64_t axis, double value);
  void publishButton(std::int64_t device, std::int64_t key, bool pressed);
  GamepadState& stateOf(std::int64_t device);

  common::StreamController<GamepadEvent> events_;
  std::map<std::int64_t, GamepadState> devices_;
  common::EventChannel& channel_;
  common::EventChannel::Subscription channelSubscription_;
  std::unique_ptr<KeyboardHook> keyboardHook_;
  common::RateLimiter axisErrorLines_;
  common::RateLimiter buttonErrorLines_;
  bool initialized_ = false;
};

}  // namespace lumvane
