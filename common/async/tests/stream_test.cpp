#include "common/async/stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/async/fake_scheduler.h"

namespace common {
namespace {

// Records every event of one listener as text.
class Recorder {
 public:
  template <typename T>
  Subscription listenTo(const Stream<T>& stream) {
    return stream.listen(
        [this](const T& value) { events.push_back(std::to_string(value)); },
        [this](const QxErrorPtr& error) { events.push_back("error " + error->internalMessage()); },
        [this] { events.emplace_back("done"); });
  }

  std::vector<std::string> events;
};

class StreamTest : public testing::Test {
 protected:
  FakeScheduler scheduler_;
  StreamController<int> source_;
};

TEST_F(StreamTest, DeliversInOrderOnALaterTurnToListenersPresentAtEmit) {
  Recorder early;
  Recorder late;
  const Subscription earlySubscription = early.listenTo(source_.stream());
  source_.add(1);
  source_.addError(InternalError::create("bad"));
  const Subscription lateSubscription = late.listenTo(source_.stream());
  source_.add(2);
  source_.close();
  source_.add(3);
  EXPECT_TRUE(early.events.empty());

  scheduler_.runUntilIdle();
  EXPECT_EQ(early.events,
            (std::vector<std::string>{"1", "error Internal error. bad", "2", "done"}));
  EXPECT_EQ(late.events, (std::vector<std::string>{"2", "done"}));
}

TEST_F(StreamTest, EventsWithoutListenerAreDropped) {
  source_.add(1);
  Recorder recorder;
  const Subscription subscription = recorder.listenTo(source_.stream());
  scheduler_.runUntilIdle();
  source_.add(2);
  scheduler_.runUntilIdle();
  EXPECT_EQ(recorder.events, std::vector<std::string>{"2"});
}

TEST_F(StreamTest, CancelInsideCallbackDropsPendingEvents) {
  std::vector<int> seen;
  Subscription subscription;
  subscription = source_.stream().listen([&](const int& value) {
    seen.push_back(value);
    subscription.cancel();
  });
  Recorder other;
  const Subscription otherSubscription = other.listenTo(source_.stream());
  source_.add(1);
  source_.add(2);
  scheduler_.runUntilIdle();
  EXPECT_EQ(seen, std::vector<int>{1});
  EXPECT_EQ(other.events, (std::vector<std::string>{"1", "2"}));
  EXPECT_FALSE(subscription.active());
}

// A listener may emit, subscribe others and cancel its peers while an event reaches it: the walk
// over the listeners goes on undisturbed and each change counts from the next event.
TEST_F(StreamTest, ListenersMayEmitSubscribeAndCancelDuringDelivery) {
  Recorder joined;
  Recorder cancelled;
  Subscription joinedSubscription;
  Subscription cancelledSubscription;
  std::vector<int> seen;
  const Subscription changer = source_.stream().listen([&](const int& value) {
    seen.push_back(value);
    if (value == 1) {
      cancelledSubscription.cancel();
      joinedSubscription = joined.listenTo(source_.stream());
      source_.add(2);
    }
  });
  cancelledSubscription = cancelled.listenTo(source_.stream());
  source_.add(1);
  scheduler_.runUntilIdle();
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_TRUE(cancelled.events.empty());
  EXPECT_EQ(joined.events, std::vector<std::string>{"2"});
  EXPECT_TRUE(source_.hasListeners());
}

// A listener that relays into a second stream: its listeners have the event before the relay
// returns, unless the relay is not inside a delivery or an event of the second stream still waits;
// then it takes its turn behind them. Either way the second stream's order is the order of adds.
TEST_F(StreamTest, RelayFromADeliveryReachesListenersAtOnceInOrder) {
  auto relayed = std::make_unique<StreamController<int>>();
  Recorder recorder;
  const Subscription downstream = recorder.listenTo(relayed->stream());
  std::vector<std::size_t> seenWhenRelayReturned;
  const Subscription upstream = source_.stream().listen([&](const int& value) {
    if (value == 3) {
      relayed->addError(InternalError::create("waits"));
    }
    relayed->relay(value);
    seenWhenRelayReturned.push_back(recorder.events.size());
  });
  relayed->relay(0);
  EXPECT_TRUE(recorder.events.empty());
  scheduler_.runUntilIdle();
  for (int value = 1; value <= 4; ++value) {
    source_.add(value);
  }
  scheduler_.runUntilIdle();
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"0", "1", "2", "error Internal error. waits", "3", "4"}));
  // 1 and 2 at once; 3 and 4 behind the waiting error.
  EXPECT_EQ(seenWhenRelayReturned, (std::vector<std::size_t>{2, 3, 3, 3}));

  // Nothing waits any more: at once again, also for a listener that drops the relaying
  // stream's controller while the relay runs.
  const Subscription dropper = relayed->stream().listen([&](const int&) { relayed.reset(); });
  source_.add(5);
  scheduler_.runUntilIdle();
  EXPECT_EQ(seenWhenRelayReturned.back(), 7U);
  EXPECT_EQ(recorder.events.back(), "done");
  EXPECT_EQ(recorder.events.size(), 8U);
}

// Events added in a row are delivered by one posted call, but never past other work posted among
// them, nor past events a listener adds meanwhile: the order is the order of posting.
TEST_F(StreamTest, EventsKeepTheirPlaceAmongOtherPostedWork) {
  std::vector<std::string> order;
  const Subscription subscription = source_.stream().listen([&](const int& value) {
    order.push_back(std::to_string(value));
    if (value == 1) {
      source_.add(10);
      postLater([&] { order.emplace_back("posted by 1"); });
    }
  });
  source_.add(1);
  source_.add(2);
  postLater([&] { order.emplace_back("posted"); });
  source_.add(3);
  scheduler_.runUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"1", "2", "posted", "3", "10", "posted by 1"}));
}

// A relaying stream's only listener leaves and destroys the stream's controller inside the relay:
// the relay ends on a stream that is still there.
TEST_F(StreamTest, RelayOutlivesAControllerItsOnlyListenerDestroys) {
  auto relayed = std::make_unique<StreamController<int>>();
  int calls = 0;
  Subscription last;
  last = relayed->stream().listen([&](const int&) {
    ++calls;
    last.cancel();
    relayed.reset();
  });
  const Subscription upstream = source_.stream().listen([&](const int& value) {
    if (relayed) {
      relayed->relay(value);
    }
  });
  source_.add(1);
  source_.add(2);
  scheduler_.runUntilIdle();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(relayed, nullptr);
}

// Deliveries dropped unrun with the scheduler that held them do not hold back later events.
TEST(StreamSchedulerTest, EventsLeftWithAGoneSchedulerDoNotBlockLaterOnes) {
  StreamController<int> source;
  Recorder recorder;
  Subscription subscription;
  {
    const FakeScheduler first;
    subscription = recorder.listenTo(source.stream());
    source.add(1);
  }
  FakeScheduler second;
  source.add(2);
  second.runUntilIdle();
  EXPECT_EQ(recorder.events, std::vector<std::string>{"2"});
}

TEST_F(StreamTest, CancelAfterTheSourceIsGoneIsSafeAndPendingEventsStillStop) {
  Recorder recorder;
  Subscription subscription;
  {
    StreamController<int> shortLived;
    subscription = recorder.listenTo(shortLived.stream());
    shortLived.add(1);
  }
  subscription.cancel();
  scheduler_.runUntilIdle();
  EXPECT_TRUE(recorder.events.empty());
}

TEST_F(StreamTest, ListeningToAClosedOrEmptyStreamYieldsOnlyDone) {
  source_.close();
  Recorder closed;
  Recorder empty;
  const Subscription a = closed.listenTo(source_.stream());
  const Subscription b = empty.listenTo(Stream<int>());
  scheduler_.runUntilIdle();
  EXPECT_EQ(closed.events, std::vector<std::string>{"done"});
  EXPECT_TRUE(empty.events.empty());
}

TEST_F(StreamTest, DerivedViewsTransformFilterAndDecode) {
  const Stream<int> stream = source_.stream();
  Recorder mapped;
  Recorder filtered;
  Recorder decoded;
  const Subscription a = mapped.listenTo(stream.map([](int v) { return v * 10; }));
  const Subscription b =
      filtered.listenTo(stream.where([](int v) { return v % 2 == 0; }).mapOptional([](int v) {
        return v > 2 ? std::optional<int>(v) : std::nullopt;
      }));
  const Subscription c = decoded.listenTo(stream.mapResult([](int v) -> Result<int> {
    if (v == 3) {
      return InternalError::create("odd three");
    }
    return -v;
  }));
  for (int value : {1, 2, 3, 4}) {
    source_.add(value);
  }
  source_.close();
  scheduler_.runUntilIdle();
  EXPECT_EQ(mapped.events, (std::vector<std::string>{"10", "20", "30", "40", "done"}));
  EXPECT_EQ(filtered.events, (std::vector<std::string>{"4", "done"}));
  EXPECT_EQ(decoded.events, (std::vector<std::string>{"-1", "-2", "error Internal error. odd three",
                                                      "-4", "done"}));
}

// Each listener of a decoding view has a value of its own that every event writes over; failed
// decodes deliver nothing.
TEST_F(StreamTest, DecodingViewsWriteIntoAValuePerListener) {
  const Stream<int> sums = source_.stream().mapInto<int>([](int v, int& held) {
    held += v;
    return v != 3;
  });
  Recorder first;
  const Subscription a = first.listenTo(sums);
  source_.add(1);
  scheduler_.runUntilIdle();
  Recorder second;
  const Subscription b = second.listenTo(sums);
  for (int value : {2, 3, 4}) {
    source_.add(value);
  }
  source_.close();
  scheduler_.runUntilIdle();
  EXPECT_EQ(first.events, (std::vector<std::string>{"1", "3", "10", "done"}));
  EXPECT_EQ(second.events, (std::vector<std::string>{"2", "9", "done"}));
}

}  // namespace
}  // namespace common
