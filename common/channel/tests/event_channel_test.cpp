/*
 * Checks the channel's attach, replace and cancel rules, the lookup by name in Messenger and the
 * value types in the manual-control maps. A recording handler plays the producer and a small
 * collector supplies the listener, so a test can send numbers at chosen moments, then compare what
 * arrived with the order of the handler's callbacks. Subscriptions are declared after the handler
 * and collector they reach, so their destructors cancel while both still exist.
 */
#include "common/channel/event_channel.h"

#include <gtest/gtest.h>

#include <QMetaType>
#include <string>
#include <vector>

#include "common/channel/manual_controls.h"

namespace common {
namespace {

// A producer that records its callbacks and keeps the latest sink.
class RecordingHandler : public EventStreamHandler {
 public:
  void onListen(EventSink sink) override {
    calls.push_back("listen");
    // Overwrites the previous sink, so a test that needs a stale one has to copy it first.
    sink_ = sink;
  }
  void onCancel() override { calls.push_back("cancel"); }
  void send(int n) const { sink_.success({{"n", n}}); }
  [[nodiscard]] const EventSink& sink() const { return sink_; }

  std::vector<std::string> calls;

 private:
  // Until onListen runs this sink has no state behind it, and send drops its event.
  EventSink sink_;
};

struct Received {
  std::vector<int> values;
  // The listener captures this object's address, so the object must stay in place while events can
  // still arrive.
  EventChannel::Listener listener() {
    return [this](const QVariantMap& event) { values.push_back(event.value("n").toInt()); };
  }
};

TEST(EventChannel, DeliversOnlyWhileAListenerIsAttached) {
  EventChannel channel("test/channel");
  RecordingHandler handler;
  channel.setStreamHandler(&handler);
  handler.send(1);  // no sink handed out yet

  // Event 1 was dropped, not queued, so attaching now does not replay it.
  Received received;
  auto subscription = channel.listen(received.listener());
  handler.send(2);
  handler.send(3);
  subscription.cancel();
  handler.send(4);

  EXPECT_EQ(received.values, (std::vector<int>{2, 3}));
  EXPECT_EQ(handler.calls, (std::vector<std::string>{"listen", "cancel"}));
  EXPECT_FALSE(handler.sink().isActive());
  EXPECT_FALSE(subscription.isActive());
}

TEST(EventChannel, EitherSideMayAttachFirst) {
  RecordingHandler handler;
  RecordingHandler next;
  EventChannel channel("test/channel");
  Received received;
  auto subscription = channel.listen(received.listener());

  channel.setStreamHandler(&handler);
  handler.send(1);
  // Removing the producer leaves the listener attached, which is why the next producer gets a sink
  // without another listen call.
  channel.setStreamHandler(nullptr);
  handler.send(2);  // a removed producer's sink is retired

  channel.setStreamHandler(&next);
  next.send(3);

  EXPECT_EQ(received.values, (std::vector<int>{1, 3}));
  // Losing its place to another producer is not reported: no "cancel" appears here.
  EXPECT_EQ(handler.calls, (std::vector<std::string>{"listen"}));
  EXPECT_EQ(next.calls, (std::vector<std::string>{"listen"}));
}

TEST(EventChannel, NewListenerReplacesTheOld) {
  EventChannel channel("test/channel");
  RecordingHandler handler;
  channel.setStreamHandler(&handler);

  Received first;
  auto firstSubscription = channel.listen(first.listener());
  // Copied now, because the second listen makes the handler overwrite its own sink.
  const EventSink firstSink = handler.sink();
  Received second;
  auto secondSubscription = channel.listen(second.listener());

  firstSink.success({{"n", 1}});  // stale sink: reaches nobody
  handler.send(2);
  firstSubscription.cancel();  // already replaced: leaves the new listener alone
  handler.send(3);

  EXPECT_TRUE(first.values.empty());
  EXPECT_EQ(second.values, (std::vector<int>{2, 3}));
  // The old listening is cancelled before the new one is announced, and the late
  // firstSubscription.cancel() adds no further entry.
  EXPECT_EQ(handler.calls, (std::vector<std::string>{"listen", "cancel", "listen"}));
  EXPECT_TRUE(secondSubscription.isActive());
}

TEST(EventChannel, SurvivesCancellingInsideDeliveryAndOutlivedEnds) {
  RecordingHandler handler;
  // Lives outside the block so that it outlasts the channel.
  EventChannel::Subscription subscription;
  int calls = 0;
  {
    EventChannel channel("test/channel");
    channel.setStreamHandler(&handler);
    subscription = channel.listen([&](const QVariantMap&) {
      ++calls;
      // Clears the stored listener while a copy of it is still running; the second send then finds
      // no listener, so calls stays at 1.
      subscription.cancel();
    });
    handler.send(1);
    handler.send(2);
    EXPECT_EQ(calls, 1);

    subscription = channel.listen([&](const QVariantMap&) { ++calls; });
  }
  // The channel is gone: both ends are inert, and dropping the subscription is harmless.
  handler.send(3);
  // The id is still set, but the shared state has gone with the channel, and that alone makes this
  // false.
  EXPECT_FALSE(subscription.isActive());
  subscription = {};
  EXPECT_EQ(calls, 1);
}

TEST(EventChannel, DestroyingTheSubscriptionCancels) {
  EventChannel channel("test/channel");
  RecordingHandler handler;
  channel.setStreamHandler(&handler);
  {
    // Needs a name: an unnamed result would be destroyed, and so cancelled, at the end of this
    // statement.
    auto subscription = channel.listen([](const QVariantMap&) {});
  }
  EXPECT_EQ(handler.calls, (std::vector<std::string>{"listen", "cancel"}));
}

TEST(Messenger, SameNameSameChannel) {
  Messenger messenger;
  EventChannel& channel = messenger.eventChannel(manual_controls::kChannelName);
  // Compares addresses, since both sides must get the same object and not just equal names.
  EXPECT_EQ(&channel, &messenger.eventChannel(manual_controls::kChannelName));
  EXPECT_NE(&channel, &messenger.eventChannel("other"));
  EXPECT_EQ(channel.name(), QString("com.korvesta.lumvane/manual_controls"));
}

TEST(ManualControls, MapsCarryTheStandardValueTypes) {
  const QVariantMap axis = manual_controls::axisEvent(3, 17, -0.25);
  EXPECT_EQ(axis.size(), 4);
  EXPECT_EQ(axis.value("method").toString(), "onAxisEvent");
  // toInt() would also convert other number types, so the stored type is checked separately from
  // the value.
  EXPECT_EQ(axis.value("deviceId").metaType(), QMetaType::fromType<qint32>());
  EXPECT_EQ(axis.value("deviceId").toInt(), 3);
  EXPECT_EQ(axis.value("axisId").metaType(), QMetaType::fromType<qint32>());
  EXPECT_EQ(axis.value("axisId").toInt(), 17);
  EXPECT_EQ(axis.value("value").metaType(), QMetaType::fromType<double>());
  EXPECT_EQ(axis.value("value").toDouble(), -0.25);

  for (const bool pressed : {true, false}) {
    const QVariantMap button = manual_controls::buttonEvent(0, 96, pressed);
    EXPECT_EQ(button.size(), 4);
    EXPECT_EQ(button.value("method").toString(), "onButtonEvent");
    EXPECT_EQ(button.value("keyCode").metaType(), QMetaType::fromType<qint32>());
    EXPECT_EQ(button.value("keyCode").toInt(), 96);
    EXPECT_EQ(button.value("action").metaType(), QMetaType::fromType<QString>());
    EXPECT_EQ(button.value("action").toString(), pressed ? "down" : "up");
  }
}

}  // namespace
}  // namespace common
