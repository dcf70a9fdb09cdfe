/*
 * Acts as the stream handler of the manual controls channel: it keeps the sink handed over in
 * onListen, passes maps to it, and swaps it for an empty one in onCancel.
 */
#pragma once

#include <QString>
#include <QVariantMap>

#include <utility>

#include "common/channel/event_channel.h"
#include "common/channel/manual_controls.h"

namespace lumvane::testing_support {

// Stands for the host: sends game-pad maps on the channel while the application listens.
class FakeGamepadHost final : public common::EventStreamHandler {
 public:
  explicit FakeGamepadHost(common::Messenger& messenger)
      : channel_(
            messenger.eventChannel(QString::fromLatin1(common::manual_controls::kChannelName))) {
    channel_.setStreamHandler(this);
  }
  // Takes itself off the channel first, which would otherwise keep a pointer to a destroyed
  // handler.
  ~FakeGamepadHost() override { channel_.setStreamHandler(nullptr); }
  FakeGamepadHost(const FakeGamepadHost&) = delete;
  FakeGamepadHost& operator=(const FakeGamepadHost&) = delete;

  void send(const QVariantMap& event) const { sink_.success(event); }
  void onListen(common::EventSink sink) override { sink_ = std::move(sink); }
  void onCancel() override { sink_ = {}; }

 private:
  common::EventChannel& channel_;
  common::EventSink sink_;
};

}  // namespace lumvane::testing_support
