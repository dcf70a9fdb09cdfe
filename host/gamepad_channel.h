#pragma once

#include <cstdint>

#include "common/channel/event_channel.h"
#include "host/gamepad_handler.h"

namespace host {

// The host's end of the manual-controls channel: installs itself as the channel's producer and
// sends the bridge's changes while the application listens, nothing otherwise. Removes itself
// from the channel when destroyed.
class GamepadChannel final : public GamepadEvents, private common::EventStreamHandler {
 public:
  explicit GamepadChannel(common::Messenger& messenger);
  ~GamepadChannel() override;
  GamepadChannel(const GamepadChannel&) = delete;
  GamepadChannel& operator=(const GamepadChannel&) = delete;

  void axisEvent(std::int32_t deviceId, std::int32_t axisId, double value) override;
  void buttonEvent(std::int32_t deviceId, std::int32_t keyCode, bool pressed) override;

 private:
  void onListen(common::EventSink sink) override;
  void onCancel() override;

  common::EventChannel& channel_;
  common::EventSink sink_;
};

}  // namespace host
