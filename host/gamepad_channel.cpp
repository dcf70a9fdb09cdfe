/*
 * Forwards axis and button changes to the manual-controls channel, through the sink that onListen
 * stores and onCancel drops.
 */
#include "host/gamepad_channel.h"

#include <utility>

#include "common/channel/manual_controls.h"

namespace host {

GamepadChannel::GamepadChannel(common::Messenger& messenger)
    : channel_(messenger.eventChannel(common::manual_controls::kChannelName)) {
  channel_.setStreamHandler(this);
}

GamepadChannel::~GamepadChannel() { channel_.setStreamHandler(nullptr); }

// Changes that come without an active sink are dropped, not queued, so a later listener does not
// hear of them.
void GamepadChannel::axisEvent(std::int32_t deviceId, std::int32_t axisId, double value) {
  if (sink_.isActive()) {
    sink_.success(common::manual_controls::axisEvent(deviceId, axisId, value));
  }
}

void GamepadChannel::buttonEvent(std::int32_t deviceId, std::int32_t keyCode, bool pressed) {
  if (sink_.isActive()) {
    sink_.success(common::manual_controls::buttonEvent(deviceId, keyCode, pressed));
  }
}

void GamepadChannel::onListen(common::EventSink sink) { sink_ = std::move(sink); }

void GamepadChannel::onCancel() { sink_ = {}; }

}  // namespace host
