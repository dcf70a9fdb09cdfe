/*
 * Sends a generated H.264 clip through the reassembly fixture in small fragments and checks that
 * each delivered picture equals the access unit it was cut from. The clip is made once for the
 * suite; cutClip() wraps and cuts it afresh for a test, numbering frames by picture index, so
 * frame number, timestamp and index are one value. One test feeds the fragments in order and
 * complete. The other feeds them with loss, repeats and reordering, and works out from the faulted
 * list itself what the stream should deliver and count.
 */
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lumvane/video_gate/tests/reassembly/reassembly_fixture.h"
#include "lumvane/video_gate/tests/support/test_clip.h"

namespace lumvane::video_gate {
namespace {

constexpr int kStatsEvery = 10;

// An H.264 clip sent as a drone sends it: one picture per frame, key flags from the pictures
// themselves, statistics riding along every tenth frame.
class RealVideoTest : public ReassemblyTest {
 protected:
  // Replaces the fixture's sender with one cutting at 400 bytes instead of 1000, so that small
  // clip pictures still span several fragments.
  RealVideoTest() { sender_ = testing::FragmentSender(400); }

  // Runs once before the first test. The temporary directory goes away on return, so only what
  // clip_ holds in memory outlives it.
  static void SetUpTestSuite() {
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    testing::ClipOptions options;
    options.frames = 48;
    options.keyInterval = 12;
    auto made = testing::makeClip(dir.path().toStdString(), options);
    ASSERT_TRUE(made.ok()) << made.error()->format();
    clip_ = std::move(made).value();
    ASSERT_EQ(clip_->accessUnits.size(), 48U);
  }
  static void TearDownTestSuite() { clip_.reset(); }

  static const std::vector<Bytes>& units() { return clip_->accessUnits; }
  static bool isKey(std::size_t index) {
    return testing::isKeyFrame(units()[index], korvesta::VideoFormat::kH264);
  }
  // Values depend on the index, so a test can tell which frame's statistics were applied last:
  // statsAt(39) has bitrate 40000 and 39 retransmits.
  static korvesta::StreamStats statsAt(std::size_t index) {
    korvesta::StreamStats stats;
    stats.bitrate = static_cast<std::int64_t>(1000 * (index + 1));
    stats.retransmits = static_cast<std::int64_t>(index);
    return stats;
  }

  // Every fragment of the clip, frame i holding access unit i.
  std::vector<testing::SentFragment> cutClip() {
    // Both counters go back to 0 so that frame number i matches units()[i] and the fragment
    // numbers start where a fresh or reset stream expects them.
    sender_.setNextFrameSeq(0);
    sender_.setNextFragSeq(0);
    std::vector<testing::SentFragment> all;
    for (std::size_t i = 0; i < units().size(); ++i) {
      Bytes frame =
          testing::frameMessage(picture(static_cast<std::int64_t>(i), isKey(i), units()[i]));
      // Picks frames 9, 19, 29 and 39 of the 48. The statistics follow the picture inside the same
      // frame, as a second message.
      if (i % kStatsEvery == kStatsEvery - 1) {
        frame = concat({frame, testing::frameMessage(statsAt(i))});
      }
      auto fragments = sender_.cutFrame(frame, static_cast<std::int64_t>(i) * 33'333);
      all.insert(all.end(), fragments.begin(), fragments.end());
    }
    return all;
  }

  // Empty until SetUpTestSuite succeeds; units() dereferences it without a check.
  static std::optional<testing::Clip> clip_;
};

std::optional<testing::Clip> RealVideoTest::clip_;

TEST_F(RealVideoTest, EveryPictureArrivesExactlyOverAPerfectLink) {
  const auto fragments = cutClip();
  EXPECT_GT(fragments.size(), 2 * units().size());  // pictures do span several fragments
  feedAll(fragments);
  const auto delivered = takeDelivered();
  ASSERT_EQ(delivered.size(), units().size());
  for (std::size_t i = 0; i < delivered.size(); ++i) {
    EXPECT_EQ(delivered[i].payload, units()[i]) << i;
    EXPECT_EQ(delivered[i].flags.has(korvesta::VideoFlags::kVideoFlagsKeyframe), isKey(i));
  }
  // With a key interval of 12, pictures 0 and 12 must be key and 1 must not, which shows that
  // isKey() tells them apart and the flag comparison above is not trivially true.
  EXPECT_TRUE(isKey(0));
  EXPECT_TRUE(isKey(12));
  EXPECT_FALSE(isKey(1));
  EXPECT_EQ(stream_.lostFrames(), 0);
  EXPECT_EQ(stream_.duplicates(), 0);
  // Frame 39 is the last one carrying statistics, so its values are the ones left standing.
  EXPECT_EQ(stream_.stats().bitrate, statsAt(39).bitrate);
  EXPECT_EQ(camera_.value().timestamp, 47);
}

TEST_F(RealVideoTest, OverAFaultyLinkWhatArrivesIsExactAndTheCountersAddUp) {
  const testing::FaultPlan plans[] = {
      {0.03, 0, 0, 1}, {0.08, 0, 0, 2}, {0, 0.1, 0, 3}, {0, 0, 6, 4}, {0.03, 0.05, 5, 5},
  };
  const auto clean = cutClip();
  for (const auto& plan : plans) {
    SCOPED_TRACE(::testing::Message() << "loss " << plan.loss << " duplicate " << plan.duplicate
                                      << " reorder " << plan.reorderWindow);
    // The same fragment numbers are fed again for each plan, so the rings must be emptied first.
    // The counters survive a reset, which is why the checks below compare differences.
    stream_.reset();
    const std::int64_t lostBefore = stream_.lostFrames();
    const std::int64_t duplicatesBefore = stream_.duplicates();
    const auto sent = testing::applyFaults(clean, plan);

    // Distinct fragment numbers that were sent; whatever sent holds beyond these is a repeat.
    std::set<std::int64_t> seqs;
    std::map<std::int64_t, std::set<std::int64_t>> indexesOfFrame;
    std::map<std::int64_t, std::int64_t> totalOfFrame;
    for (const auto& fragment : sent) {
      seqs.insert(fragment.header.fragSeq);
      indexesOfFrame[fragment.header.frameSeq].insert(fragment.header.fragIdx);
      totalOfFrame[fragment.header.frameSeq] = fragment.header.fragsTotal;
    }
    // True when each index of the frame was sent at least once. Indexes are kept in a set, so a
    // repeated fragment cannot stand in for a lost one.
    const auto intact = [&](std::int64_t frameSeq) {
      return indexesOfFrame.contains(frameSeq) &&
             static_cast<std::int64_t>(indexesOfFrame[frameSeq].size()) == totalOfFrame[frameSeq];
    };

    feedAll(sent);
    const auto delivered = takeDelivered();
    ASSERT_FALSE(delivered.empty());
    // Starts one below the first frame number so that frame 0 passes the strictly rising check.
    std::int64_t previous = -1;
    std::set<std::int64_t> deliveredFrames;
    for (const auto& data : delivered) {
      const std::int64_t frameSeq = data.timestamp;
      EXPECT_GT(frameSeq, previous);
      EXPECT_TRUE(intact(frameSeq)) << frameSeq;
      EXPECT_EQ(data.payload, units()[static_cast<std::size_t>(frameSeq)]) << frameSeq;
      deliveredFrames.insert(frameSeq);
      // Ends as the last delivered frame. If that is 47 and 40 pictures came through, 48 - 40 = 8
      // frames must have been counted lost; frames after the last delivered one are in neither
      // count.
      previous = frameSeq;
    }
    // Every frame up to the last delivered one is either delivered or counted lost.
    EXPECT_EQ(stream_.lostFrames() - lostBefore,
              previous + 1 - static_cast<std::int64_t>(delivered.size()));
    EXPECT_EQ(stream_.duplicates() - duplicatesBefore,
              static_cast<std::int64_t>(sent.size() - seqs.size()));
    // Makes sure the plan really produced repeats, so the duplicate check above was not just 0
    // against 0.
    if (plan.duplicate > 0) {
      EXPECT_GT(sent.size(), seqs.size());
    }
    if (plan.loss > 0) {
      EXPECT_LT(delivered.size(), units().size());
    } else if (plan.reorderWindow == 0) {
      // Repeats alone cost no picture.
      EXPECT_EQ(delivered.size(), units().size());
    }
    // Left out for reordering plans: there a key frame may complete after a later frame was
    // already delivered, and is then outdated.
    if (plan.reorderWindow == 0) {
      // In order, an intact key frame always resumes the picture.
      for (std::size_t i = 0; i < units().size(); ++i) {
        if (isKey(i) && intact(static_cast<std::int64_t>(i))) {
          EXPECT_TRUE(deliveredFrames.contains(static_cast<std::int64_t>(i))) << i;
        }
      }
    }
    scheduler_.advance(std::chrono::seconds(1));
  }
}

}  // namespace
}  // namespace lumvane::video_gate
