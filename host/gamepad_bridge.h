#pragma once

#include <QObject>

#include <memory>

#include "common/channel/event_channel.h"
#include "host/gamepad_channel.h"
#include "host/gamepad_handler.h"

class QQuickWindow;

namespace host {

// The game-pad bridge of the host window: game pads and joysticks read while the window is in the
// foreground, sent on the manual-controls channel. Raw input on Windows, hidraw nodes elsewhere.
class GamepadBridge {
 public:
  GamepadBridge(QQuickWindow& window, common::Messenger& messenger);
  ~GamepadBridge();
  GamepadBridge(const GamepadBridge&) = delete;
  GamepadBridge& operator=(const GamepadBridge&) = delete;

 private:
  struct Source;

  GamepadChannel channel_;
  GamepadHandler handler_;
  std::unique_ptr<Source> source_;
};

}  // namespace host
