/*
 * Pins down how a VideoStream turns fragments into delivered pictures: when a frame completes,
 * which frames are delivered after a gap, what counts as lost or duplicate, and how far back the
 * fragment and frame rings accept data. Most tests feed the fixture's stream, either with frames
 * cut by sender_ or with hand-made headers where the numbers must be odd, and then look at
 * deliveries, counters and log lines. Tables of cases share one stream, whose counters are never
 * set back, so checks compare against values taken just before. Later tests flood the stream,
 * measure its allocations and exercise VideoFrame on its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/testing/allocation_counter.h"
#include "lumvane/video_gate/tests/reassembly/reassembly_fixture.h"

namespace lumvane::video_gate {
namespace {

using namespace std::chrono_literals;
using Placement = VideoStream::Placement;

// Builds a message by hand: one id byte, the payload length in four bytes with the lowest first,
// then the payload. rawFrame(13, 20 zero bytes) starts 13, 20, 0, 0, 0 and is 25 bytes long. It
// lets a test use ids and payloads that are not valid messages.
Bytes rawFrame(std::uint8_t id, const Bytes& payload) {
  Bytes frame{id};
  const auto size = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) {
    frame.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  }
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  // Moves on by one character, so overlapping matches count too: "aa" occurs twice in "aaa".
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// Each case sends the three fragments of a new frame in its own order. In {0, 0, 1, 2, 2} the
// third distinct fragment sits at position 3, so the frame completes there; the repeats at
// positions 1 and 4 give 2 duplicates, one before completion and one after. {2, 2, 1} never sees
// fragment 0 and stays open.
TEST_F(ReassemblyTest, AFrameCompletesOnceAllItsFragmentsAreThere) {
  struct Case {
    std::vector<int> order;
    int completesAt;  // index into order, -1 for never
    std::int64_t duplicates;
  };
  const Case cases[] = {
      {{0, 1, 2}, 2, 0},       {{2, 0, 1}, 2, 0}, {{0, 0, 1, 2, 2}, 3, 2},
      {{1, 2, 0, 1, 0}, 2, 2}, {{0, 2}, -1, 0},   {{2, 2, 1}, -1, 1},
  };
  std::int64_t frameSeq = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.order));
    const std::int64_t duplicatesBefore = stream_.duplicates();
    // 2500 bytes plus the message header need three fragments of at most 1000 bytes. The fill byte
    // differs per frame, so a mix-up between frames would show.
    const Bytes payload(2500, static_cast<std::uint8_t>(frameSeq));
    sender_.setNextFrameSeq(frameSeq);
    const auto fragments =
        sender_.cutFrame(testing::frameMessage(picture(frameSeq, true, payload)), 0);
    ASSERT_EQ(fragments.size(), 3U);
    int completedAt = -1;
    for (std::size_t i = 0; i < c.order.size(); ++i) {
      if (feed(fragments[static_cast<std::size_t>(c.order[i])]).completed) {
        EXPECT_EQ(completedAt, -1) << "completed twice";
        completedAt = static_cast<int>(i);
      }
    }
    EXPECT_EQ(completedAt, c.completesAt);
    EXPECT_EQ(stream_.duplicates() - duplicatesBefore, c.duplicates);
    const auto delivered = takeDelivered();
    ASSERT_EQ(delivered.size(), c.completesAt >= 0 ? 1U : 0U);
    if (!delivered.empty()) {
      EXPECT_EQ(delivered[0].payload, payload);
    }
    ++frameSeq;
  }
}

// Frames 0 and 6 are key frames and frame 3 lacks its second fragment. Frames 4 and 5 complete but
// are withheld, since pictures after a gap cannot be decoded without a new key frame. Frame 6
// resumes delivery, and 6 - 2 - 1 = 3 frames are counted lost at that point.
TEST_F(ReassemblyTest, AfterALostFragmentOnlyAKeyFrameResumesDelivery) {
  for (std::int64_t frameSeq = 0; frameSeq < 10; ++frameSeq) {
    sender_.setNextFrameSeq(frameSeq);
    auto fragments = sender_.cutFrame(
        testing::frameMessage(picture(frameSeq, frameSeq % 6 == 0, Bytes(1500, 1))), 0);
    if (frameSeq == 3) {
      fragments.pop_back();
    }
    feedAll(fragments);
  }
  std::vector<std::int64_t> timestamps;
  for (const auto& data : takeDelivered()) {
    timestamps.push_back(data.timestamp);
  }
  EXPECT_EQ(timestamps, (std::vector<std::int64_t>{0, 1, 2, 6, 7, 8, 9}));
  EXPECT_EQ(stream_.lostFrames(), 3);
  EXPECT_EQ(stream_.duplicates(), 0);
  EXPECT_EQ(stream_.lastFrameSeq(), 9);
  EXPECT_NE(takeLogs().find("Frames LOST: frameSeq=6 lost=3"), std::string::npos);
}

// The gap is frameSeq - last - 1, with last at -1 after a reset. No gap: delivered. A gap with a
// key frame: delivered, and the gap is counted lost. A gap without one: withheld below 5 missing
// frames, delivered from 5 on. After 97, frame 102 misses 4 and is held back, while 103 misses 5
// and goes out.
TEST_F(ReassemblyTest, DeliveryFavoursTheNextFrameKeyFramesAndLargeGaps) {
  struct Case {
    std::optional<std::int64_t> before;  // a frame delivered first
    std::int64_t frameSeq;
    bool key;
    bool delivered;
    std::int64_t lost;
  };
  const Case cases[] = {
      {std::nullopt, 0, false, true, 0},   {std::nullopt, 1, false, false, 0},
      {std::nullopt, 1, true, true, 1},    {std::nullopt, 4, false, false, 0},
      {std::nullopt, 4, true, true, 4},    {std::nullopt, 5, false, true, 5},
      {std::nullopt, 10, false, true, 10}, {97, 98, false, true, 0},
      {97, 99, false, false, 0},           {97, 100, true, true, 2},
      {97, 102, false, false, 0},          {97, 103, false, true, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before.value_or(-1)) + " -> " + std::to_string(c.frameSeq) +
                 (c.key ? " key" : ""));
    stream_.reset();
    if (c.before) {
      // Goes out although it is not a key frame, because 97 missing frames are well past the limit
      // of 5.
      sendPicture(*c.before, false);
      ASSERT_EQ(takeDelivered().size(), 1U);
      // Log lines can be rate limited by time, so the loss line of this first frame could
      // otherwise suppress the one checked below.
      scheduler_.advance(1s);
    }
    // Taken after the first frame, which itself adds 97 to the loss count.
    const std::int64_t last = stream_.lastFrameSeq();
    const std::int64_t lostBefore = stream_.lostFrames();
    takeLogs();
    sendPicture(c.frameSeq, c.key);
    EXPECT_EQ(takeDelivered().size(), c.delivered ? 1U : 0U);
    EXPECT_EQ(stream_.lostFrames() - lostBefore, c.lost);
    // A withheld frame leaves the last frame number alone, so the gap keeps growing until a key
    // frame or a large gap ends it.
    EXPECT_EQ(stream_.lastFrameSeq(), c.delivered ? c.frameSeq : last);
    const std::string logs = takeLogs();
    EXPECT_EQ(occurrences(logs, "Frames LOST: frameSeq=" + std::to_string(c.frameSeq) +
                                    " lost=" + std::to_string(c.lost)),
              c.lost > 0 ? 1U : 0U);
    scheduler_.advance(1s);
  }
}

TEST_F(ReassemblyTest, AFrameCompletingAfterALaterDeliveredOneIsOutdated) {
  const Bytes data(10, 0);
  // Frame 5 is left half done while frame 6, a key frame, completes and is delivered.
  feed(fragmentHeader(0, 5, 0, 2), data);
  sendFrame(6, testing::frameMessage(picture(6, true, data)));
  ASSERT_EQ(takeDelivered().size(), 1U);
  takeLogs();
  // The frame still reports completion; being outdated is decided afterwards, so it costs a log
  // line but no delivery and does not move the last frame number back.
  EXPECT_TRUE(feed(fragmentHeader(1, 5, 1, 2, 10), data).completed);
  EXPECT_TRUE(takeDelivered().empty());
  EXPECT_EQ(occurrences(takeLogs(), "Outdated or duplicate frame: seq=5"), 1U);
  EXPECT_EQ(stream_.lastFrameSeq(), 6);
}

// The camera state is updated inside feed(), while listeners of the stream wait for the scheduler.
// The callback therefore sees 0 deliveries, and delivered_ stays empty until takeDelivered() runs
// the queue.
TEST_F(ReassemblyTest, TheCameraStateHearsFirstAndListenersAfterTheHandling) {
  std::vector<std::size_t> deliveredWhenNotified;
  const auto cameraSubscription =
      camera_.addListener([&] { deliveredWhenNotified.push_back(delivered_.size()); });
  sendPicture(0, true);
  EXPECT_EQ(deliveredWhenNotified, std::vector<std::size_t>{0});
  EXPECT_EQ(camera_.value().timestamp, 0);
  EXPECT_TRUE(delivered_.empty());
  EXPECT_EQ(takeDelivered().size(), 1U);

  // Nobody listening: the picture is gone, also for a listener that comes later.
  subscription_.cancel();
  sendPicture(1, false);
  EXPECT_EQ(camera_.value().timestamp, 1);
  subscription_ = stream_.videoData().listen(
      [this](const korvesta::VideoData& data) { delivered_.push_back(data); });
  EXPECT_TRUE(takeDelivered().empty());
  // Not a key frame, so it goes out only because frame 1 moved the last frame number on even with
  // no listener; otherwise one missing frame would hold it back.
  sendPicture(2, false);
  EXPECT_EQ(takeDelivered().size(), 1U);
}

// Frame 7 carries two pictures. The first has 7 frames missing before it, enough to go out without
// a key flag, and counts 7 lost. For the second the last frame number is already 7, so the gap
// works out as 7 - 7 - 1 = -1; a key picture is still delivered, but that -1 must not be added to
// the loss count.
TEST_F(ReassemblyTest, ASecondPictureOfTheDeliveredFrameNeverShrinksTheLoss) {
  for (const bool secondIsKey : {true, false}) {
    SCOPED_TRACE(secondIsKey);
    stream_.reset();
    const std::int64_t lostBefore = stream_.lostFrames();
    takeLogs();
    sendFrame(7, concat({testing::frameMessage(picture(1, false, Bytes(10, 1))),
                         testing::frameMessage(picture(2, secondIsKey, Bytes(10, 2)))}));
    EXPECT_EQ(takeDelivered().size(), secondIsKey ? 2U : 1U);
    EXPECT_EQ(stream_.lostFrames() - lostBefore, 7);
    EXPECT_EQ(stream_.lastFrameSeq(), 7);
    EXPECT_EQ(occurrences(takeLogs(), "Frames LOST"), 1U);
    scheduler_.advance(1s);
  }
}

// One damaged message must not cost the others in its frame. The first four cases end in a piece
// too short for a five-byte header or for the length it announces, and parsing stops there without
// an error line. The next three put the bad message in front, so the picture arrives only if
// parsing carries on behind it.
TEST_F(ReassemblyTest, TheMessagesOfAFrameAreHandledOneByOne) {
  korvesta::StreamStats stats;
  stats.minRoundtrip = 1;
  stats.maxRoundtrip = 2;
  stats.bitrate = 3'000'000;
  stats.retransmits = 4;
  const Bytes video = testing::frameMessage(picture(5, true, Bytes(30, 9)));
  struct Case {
    std::string name;
    Bytes frame;
    std::size_t delivered;
    std::string logged;  // empty: no error line
  };
  const Case cases[] = {
      {"1 stray byte", concat({video, Bytes(1, 11)}), 1, ""},
      {"4 stray bytes", concat({video, Bytes{11, 200, 0, 0}}), 1, ""},
      {"frame header only", concat({video, Bytes{15, 16, 0, 0, 0}}), 1, ""},
      {"cut frame", concat({video, Bytes{11, 100, 0, 0, 0, 1, 2}}), 1, ""},
      {"unexpected id", concat({rawFrame(13, Bytes(20, 0)), video}), 1,
       "Unexpected message type in data frame: msgId=13"},
      {"short picture", concat({rawFrame(11, Bytes(10, 0)), video}), 1,
       "Error deserializing video data: Bad state: Need 8 bytes but only 0 available"},
      {"short stats", concat({rawFrame(15, Bytes(3, 0)), video}), 1,
       "Error deserializing stream stats: Bad state: Need 4 bytes but only 3 available"},
      {"stats only", testing::frameMessage(stats), 0, ""},
  };
  std::int64_t frameSeq = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t lastBefore = stream_.lastFrameSeq();
    takeLogs();
    sendFrame(frameSeq, c.frame);
    EXPECT_EQ(takeDelivered().size(), c.delivered);
    const std::string logs = takeLogs();
    if (c.logged.empty()) {
      EXPECT_EQ(logs.find("[SEVERE]"), std::string::npos) << logs;
    } else {
      EXPECT_EQ(occurrences(logs, c.logged), 1U) << logs;
    }
    // Only a picture moves the last frame number; the frame holding nothing but statistics leaves
    // it where it was.
    EXPECT_EQ(stream_.lastFrameSeq(), c.delivered > 0 ? frameSeq : lastBefore);
    ++frameSeq;
    scheduler_.advance(1s);
  }
  // Comes from the last case alone: the short statistics message failed to decode and set nothing.
  EXPECT_EQ(stream_.stats().bitrate, 3'000'000);
  EXPECT_EQ(stream_.stats().retransmits, 4);
}

// Frames that complete but cannot be put together. Each stays bounded in memory, logs one
// line, and the stream delivers the next frame.
TEST_F(ReassemblyTest, AFrameThatDoesNotAddUpIsAnAssemblyError) {
  // Only header and length matter here; the data is a fill byte.
  struct Arrival {
    korvesta::StreamFragment header;
    std::size_t length;
  };
  // The arrivals are fed in order to a freshly reset stream, and the last one must complete frame
  // 0.
  struct Case {
    std::string name;
    std::vector<Arrival> arrivals;
  };
  // Frame size is the last fragment's offset plus length, and the held bytes must match it.
  // Fragment 4096 takes the slot of fragment 0 in the 4096-slot ring, so frame 0 lacks a piece.
  // The longer copy makes 22 bytes held against a size of 20. A total of 0 completes a frame whose
  // size is already 1010. Totals of 3, then 2, complete a frame of size 60 with 20 bytes held. The
  // last case claims the full frame limit and holds 10 bytes.
  const Case cases[] = {
      {"fragment overwritten by a ring one capacity on",
       {{fragmentHeader(0, 0, 0, 2), 10},
        {fragmentHeader(4096, 1, 0, 1), 0},
        {fragmentHeader(1, 0, 1, 2, 10), 10}}},
      {"fragment replaced by a longer copy",
       {{fragmentHeader(0, 0, 0, 2), 10},
        {fragmentHeader(0, 0, 0, 2), 12},
        {fragmentHeader(1, 0, 1, 2, 10), 10}}},
      {"no fragments, with the size of an earlier one",
       {{fragmentHeader(0, 0, 1, 2, 1000), 10}, {fragmentHeader(1, 0, 0, 0), 5}}},
      {"totals that disagree",
       {{fragmentHeader(0, 0, 0, 3), 10}, {fragmentHeader(1, 0, 1, 2, 50), 10}}},
      {"end at the frame limit", {{fragmentHeader(0, 0, 0, 1, kMaxFrameSize - 10), 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stream_.reset();
    takeLogs();
    // Overwritten on each arrival, so the check below is about the last one.
    bool completed = false;
    {
      const common::AllocationCounter counter;
      for (const Arrival& arrival : c.arrivals) {
        const Bytes data(arrival.length, 0x42);
        const auto fed = feed(arrival.header, data);
        EXPECT_EQ(fed.refused, nullptr);
        completed = fed.completed;
      }
      // Memory must follow the bytes really held, not the claimed size: the last case claims
      // 268316672 bytes, and reserving that much up front would fail here.
      EXPECT_LT(counter.largest(), std::size_t{1} << 16);
    }
    EXPECT_TRUE(completed);
    EXPECT_EQ(occurrences(takeLogs(), "Error assembling frame: seq=0"), 1U);
    // The hand-made headers bypassed sender_, so its counter is lined up with the ring; its own
    // numbers might be too far back or hit a slot in use.
    sender_.setNextFragSeq(stream_.fragments().nextSeq());
    // A key frame, as frames 0 and 1 were not delivered and leave a gap of two.
    sendPicture(2, true);
    EXPECT_EQ(takeDelivered().size(), 1U);
    scheduler_.advance(1s);
  }
}

// Walks the edges of each limit. At kMaxFrameSize - 9 ten bytes end one past the limit and are
// refused; at kMaxFrameSize - 10 they end exactly on it and pass. Index 4095 of 4096 is the
// highest allowed. With a total of 0 the index is not compared with the total, so index 7 passes.
TEST_F(ReassemblyTest, HeadersThatCannotFitAFrameRecordAreRefusedUntouched) {
  struct Case {
    korvesta::StreamFragment header;
    std::size_t length;
    std::string why;  // empty: accepted
  };
  const Case cases[] = {
      {fragmentHeader(0, 0, 4096, 4096), 10, "frag_idx 4096 is not below 4096"},
      {fragmentHeader(0, 0, 0, 4097), 10, "frags_total 4097 is above 4096"},
      {fragmentHeader(0, 0, 5, 3), 10, "frag_idx 5 is not below frags_total 3"},
      {fragmentHeader(0, 0, 0, 1, 0xFFFFFF00), 1200,
       "offset 4294967040 and 1200 bytes of data pass the frame limit of 268316672 bytes"},
      {fragmentHeader(0, 0, 0, 1, kMaxFrameSize - 9), 10,
       "offset 268316663 and 10 bytes of data pass"},
      {fragmentHeader(0, 0, 4095, 4096, kMaxFrameSize - 10), 10, ""},
      {fragmentHeader(0, 0, 0, 2, 0xFFFFFF00), 1200, ""},  // offset read on the last only
      {fragmentHeader(0, 0, 7, 0), 10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header.toString());
    const auto error = checkFragmentHeader(c.header, c.length);
    if (c.why.empty()) {
      EXPECT_EQ(error, nullptr);
      continue;
    }
    ASSERT_NE(error, nullptr);
    EXPECT_NE(error->format().find("Refused fragment frag_seq=0: " + c.why), std::string::npos)
        << error->format();
    // The frame record refuses it on its own too, and stays as it was.
    VideoFrame frame;
    // False alone proves little, as an accepted fragment that does not finish its frame returns it
    // too. The checks after it show that nothing was recorded.
    EXPECT_FALSE(frame.receive(c.header, c.length));
    EXPECT_EQ(frame.fragsTotal(), 0);
    EXPECT_EQ(frame.size(), 0);
    EXPECT_FALSE(frame.hasFragment(c.header.fragIdx));
  }
}

// Random headers from a sender that holds the key: nothing grows beyond the rings, and a good
// frame still comes through afterwards.
TEST_F(ReassemblyTest, AHostileFloodLeavesMemoryBoundedAndTheStreamWorking) {
  // The fixed seed makes the flood the same on each run, so a failure can be repeated.
  std::mt19937 random(7);
  // Gives 0 to below - 1. The argument must not be 0; the smallest passed here is 2, from a total
  // of 0 plus 2.
  const auto any = [&random](std::uint32_t below) {
    return static_cast<std::int64_t>(random() % below);
  };
  std::size_t refused = 0;
  std::size_t completed = 0;
  {
    const common::AllocationCounter counter;
    const Bytes data(600, 0x33);
    std::int64_t base = 0;
    for (int i = 0; i < 20000; ++i) {
      // Every 997 rounds the numbers jump anywhere in the range, forward or back. In between they
      // creep on by 0 to 2, close enough together for some frames to complete.
      if (i % 997 == 0) {
        base = any(0xFFFF0000);
      }
      base += any(3);
      korvesta::StreamFragment header;
      // Up to 39 behind base, which mixes repeats and reordering into the flood; clamped so that
      // it never goes negative.
      header.fragSeq = std::max<std::int64_t>(0, base - any(40));
      header.frameSeq =
          i % 89 == 0 ? any(0xFFFFFFFF) : std::max<std::int64_t>(0, base / 3 - any(8));
      header.offset = i % 2 == 0 ? any(0xFFFFFFFF) : any(4096);
      // A third of the totals go up to 4199, past the limit of 4096. The rest are 0 to 3, small
      // enough to complete.
      header.fragsTotal = i % 3 == 0 ? any(4200) : any(4);
      // The index may overshoot the total by one, and in every fourth round it ignores the total
      // altogether.
      header.fragIdx =
          i % 4 == 0 ? any(0x10000) : any(static_cast<std::uint32_t>(header.fragsTotal) + 2);
      const auto fed = feed(header, std::span(data).first(static_cast<std::size_t>(any(601))));
      refused += fed.refused ? 1U : 0U;
      completed += fed.completed ? 1U : 0U;
    }
    EXPECT_LT(counter.largest(), std::size_t{1} << 16);
  }
  // Both counts must be above zero, or the flood missed either the refusals or the completion path
  // and the memory check proves less.
  EXPECT_GT(refused, 0U);
  EXPECT_GT(completed, 0U);

  // Jumps past everything the flood left behind: 5000 is more than the 4096 fragment slots and 100
  // more than the 60 frame slots. The key flag gets the picture through whatever the gap.
  sender_.setNextFragSeq(stream_.fragments().nextSeq() + 5000);
  sendPicture(stream_.frames().nextSeq() + 100, true, Bytes(3000, 5));
  const auto delivered = takeDelivered();
  ASSERT_FALSE(delivered.empty());
  // Looks at the last delivery, as the flood may have queued something ahead of it.
  EXPECT_EQ(delivered.back().payload, Bytes(3000, 5));
}

TEST_F(ReassemblyTest, PerFrameErrorsAreRateLimited) {
  // The first fragment is the last of two and sets the size to 1010. The second has a total of 0,
  // which completes the frame with nothing to fill that size, so assembly fails each time.
  const auto failingFrame = [this](std::int64_t frameSeq) {
    const Bytes data(10, 1);
    feed(fragmentHeader(2 * frameSeq + 1, frameSeq, 1, 2, 1000), data);
    feed(fragmentHeader(2 * frameSeq + 2, frameSeq, 0, 0), data);
  };
  takeLogs();
  for (std::int64_t frameSeq = 0; frameSeq < 100; ++frameSeq) {
    failingFrame(frameSeq);
  }
  EXPECT_EQ(occurrences(takeLogs(), "Error assembling frame"), 1U);
  // After a virtual second the next failure is logged again and reports the 99 held back: 100
  // failures less the one that was logged.
  scheduler_.advance(1s);
  failingFrame(100);
  EXPECT_EQ(
      occurrences(takeLogs(), "Error assembling frame: seq=100 (99 similar lines suppressed)"), 1U);
}

// Frames 41 to 100 fill all 60 slots. Frame 41 is 59 behind the newest and still takes a fragment;
// frame 40 is 60 behind and has no slot left.
TEST_F(ReassemblyTest, TheFrameRingRefusesFramesSixtyBehindButKeepsTheirFragments) {
  for (std::int64_t frameSeq = 41; frameSeq <= 100; ++frameSeq) {
    feed(fragmentHeader(frameSeq, frameSeq, 0, 2), Bytes(4, 0));
  }
  EXPECT_EQ(stream_.frames().count(), kFrameRingCapacity);
  EXPECT_EQ(feed(fragmentHeader(1000, 41, 1, 2, 4), Bytes(4, 0)).placement, Placement::accepted);
  EXPECT_EQ(feed(fragmentHeader(1001, 40, 0, 1), Bytes(4, 0)).placement, Placement::frameTooOld);
  // The fragment is stored although its frame is refused, so ackMask() can still report it as
  // held.
  EXPECT_TRUE(stream_.fragments().holds(1001));
  EXPECT_EQ(stream_.duplicates(), 0);
}

// Numbers 905 to 5000 fill the 4096 slots exactly. Another 905 is 4095 behind the newest, so it is
// accepted and counted as a duplicate. 904 is 4096 behind and refused, and a refusal does not
// count as a duplicate.
TEST_F(ReassemblyTest, FragmentsTooFarBackAreRefusedAndRepeatsCounted) {
  for (std::int64_t seq = 905; seq <= 5000; ++seq) {
    feed(fragmentHeader(seq, 0, 0, 2), Bytes(4, 0));
  }
  EXPECT_EQ(feed(fragmentHeader(905, 0, 0, 2), Bytes(4, 0)).placement, Placement::accepted);
  EXPECT_EQ(stream_.duplicates(), 1);
  EXPECT_EQ(feed(fragmentHeader(904, 0, 0, 2), Bytes(4, 0)).placement, Placement::fragmentTooOld);
  EXPECT_EQ(stream_.duplicates(), 1);
  // 9097 is 4097 ahead of 5000, so every older fragment falls out of range and one remains.
  EXPECT_EQ(feed(fragmentHeader(9097, 0, 0, 2), Bytes(4, 0)).placement, Placement::accepted);
  EXPECT_EQ(stream_.fragments().count(), 1);
}

// Bit n stands for fragment seq - 1 - n, and the fragment asked about has no bit itself. For 14
// the bits 0, 1 and 3 are fragments 13, 12 and 10, with 11 missing, which gives 0b1011. Thirty-two
// bits reach back 32 fragments, so for 46 the top bit is 14, and 10 to 13 are out of reach.
TEST_F(ReassemblyTest, AckMaskShowsTheHeldFragmentsBefore) {
  EXPECT_EQ(stream_.ackMask(10), 0U);
  for (const std::int64_t seq : {10, 12, 13, 14}) {
    feed(fragmentHeader(seq, 0, 0, 8), Bytes(1, 0));
  }
  EXPECT_EQ(stream_.ackMask(14), 0b1011U);
  EXPECT_EQ(stream_.ackMask(12), 0b10U);
  feed(fragmentHeader(46, 1, 0, 8), Bytes(1, 0));
  EXPECT_EQ(stream_.ackMask(46), 0x80000000U);  // fragment 14, 32 back
}

TEST_F(ReassemblyTest, ResetStartsReassemblyAgainAndKeepsTheCounters) {
  korvesta::StreamStats stats;
  stats.bitrate = 99;
  sendPicture(10, false);
  sendFrame(11, testing::frameMessage(stats));
  // nextFragSeq() only reads the counter, so the second call repeats the same fragment and gives
  // the one duplicate.
  feed(fragmentHeader(sender_.nextFragSeq(), 20, 0, 2), Bytes(4, 0));
  feed(fragmentHeader(sender_.nextFragSeq(), 20, 0, 2), Bytes(4, 0));
  stream_.setRemote("127.0.0.1", 4000);
  stream_.restartLastPacketStopwatch();
  ASSERT_EQ(stream_.lostFrames(), 10);
  ASSERT_EQ(stream_.duplicates(), 1);

  stream_.reset();
  EXPECT_EQ(stream_.lastFrameSeq(), -1);
  EXPECT_EQ(stream_.fragments().count(), 0);
  EXPECT_EQ(stream_.frames().count(), 0);
  EXPECT_FALSE(stream_.remoteAddress());
  EXPECT_FALSE(stream_.remotePort());
  EXPECT_FALSE(stream_.sinceLastPacket());
  EXPECT_EQ(stream_.lostFrames(), 10);
  EXPECT_EQ(stream_.duplicates(), 1);
  EXPECT_EQ(stream_.stats().bitrate, 99);

  // The sender starts over with the stream, as after a fresh connection.
  sender_.setNextFragSeq(0);
  sendPicture(0, false);
  // Two, because the picture of frame 10 was still queued when the stream was reset; a reset does
  // not take back deliveries under way.
  EXPECT_EQ(takeDelivered().size(), 2U);
  EXPECT_EQ(stream_.lostFrames(), 10);
}

// No value until the first restart. With the fake scheduler the elapsed time can be compared to
// the exact microsecond.
TEST_F(ReassemblyTest, TheLastPacketStopwatchRunsOnVirtualTime) {
  EXPECT_FALSE(stream_.sinceLastPacket());
  stream_.restartLastPacketStopwatch();
  scheduler_.advance(4999999us);
  EXPECT_EQ(stream_.sinceLastPacket(), 4999999us);
}

// The last fragment arrives first and sets the size to 100 + 50 = 150; the frame completes when
// index 0 follows. Records are reused by the ring, so anything clear() left behind would leak into
// a later frame.
TEST(VideoFrame, ClearForgetsEverythingTheFrameHeld) {
  VideoFrame frame;
  EXPECT_FALSE(frame.receive(fragmentHeader(41, 9, 1, 2, 100), 50));
  EXPECT_TRUE(frame.receive(fragmentHeader(40, 9, 0, 2), 100));
  EXPECT_EQ(frame.size(), 150);
  EXPECT_EQ(frame.firstFragSeq(), 40);
  // A completed frame takes nothing more.
  EXPECT_FALSE(frame.receive(fragmentHeader(42, 9, 1, 3, 0), 10));
  EXPECT_EQ(frame.fragsTotal(), 2);

  frame.clear();
  EXPECT_FALSE(frame.complete());
  EXPECT_EQ(frame.frameSeq(), 0);
  EXPECT_EQ(frame.firstFragSeq(), 0);
  EXPECT_EQ(frame.fragsTotal(), 0);
  EXPECT_EQ(frame.size(), 0);
  EXPECT_FALSE(frame.hasFragment(0));
  EXPECT_FALSE(frame.hasFragment(1));
}

// The largest frame allowed: no fragment but the last may report completion, and its offset 4095
// plus one byte gives the size.
TEST(VideoFrame, AllOfFourThousandNinetySixFragments) {
  VideoFrame frame;
  for (std::int64_t i = 0; i < 4096; ++i) {
    EXPECT_EQ(frame.receive(fragmentHeader(i, 0, i, 4096, i), 1), i == 4095);
  }
  EXPECT_EQ(frame.size(), 4096);
}

// Four fragments of a claimed five are placed per frame, so no frame completes and neither
// assembly nor delivery adds allocations to the count.
TEST_F(ReassemblyTest, PlacingAllocatesNothingOnceTheSlotsAreWarm) {
  const Bytes data(1200, 3);
  std::int64_t fragSeq = 0;
  const auto placeFrames = [&](int frames) {
    for (int frame = 0; frame < frames; ++frame) {
      for (std::int64_t index = 0; index < 4; ++index) {
        const auto header = fragmentHeader(fragSeq, fragSeq / 4, index, 5);
        ++fragSeq;
        const auto placed = stream_.place(header, data);
        placed.frame->receive(header, data.size());
      }
    }
  };
  // 1025 frames of four fragments make 4100, just over the 4096 slots, so each slot has held data
  // of this size once. Only then does counting start.
  placeFrames(kFragmentRingCapacity / 4 + 1);
  const common::AllocationCounter counter;
  placeFrames(2000);
  EXPECT_EQ(counter.count(), 0U);
}

}  // namespace
}  // namespace lumvane::video_gate
