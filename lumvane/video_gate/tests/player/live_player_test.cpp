/*
 * Feeds encoded clips to a LivePlayer one access unit at a time and compares the MD5 of what it
 * decodes with reference sums of the same clip. The fixture owns a fake scheduler, the player and
 * two listeners that record pictures and status changes; a test appends units, then runs the
 * scheduler until the picture it expects has arrived. Parameterised suites repeat the stream tests
 * for four video formats, while the rest cover stopping, format changes, destruction, scaling and
 * options. Media has to be set before units are appended, and decoding starts once the state is
 * playing.
 */
#include "lumvane/video_gate/player/live_player.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/async/fake_scheduler.h"
#include "common/async/post.h"
#include "lumvane/video_gate/player/key_frame.h"
#include "lumvane/video_gate/tests/support/test_clip.h"

namespace lumvane::video_gate {
namespace {

using korvesta::VideoFormat;
using testing::Clip;
using testing::ClipOptions;
using ::testing::ElementsAre;
using ::testing::Field;

// clip() passes no size to ClipOptions, so these two have to match the size makeClip uses by
// default; the media info is compared with them.
constexpr int kWidth = 320;
constexpr int kHeight = 240;

const auto kFormats =
    ::testing::Values(VideoFormat::kH264, VideoFormat::kH265, VideoFormat::kVp8, VideoFormat::kVp9);

// GoogleTest puts the result into the test's name, so it must be unique among the formats and free
// of characters such as dots or dashes.
std::string formatName(const ::testing::TestParamInfo<VideoFormat>& format) {
  return korvesta::toString(format.param);
}

class LivePlayerTest : public ::testing::Test {
 protected:
  // Both listeners are attached before any media is set, so changes_ holds the status history from
  // the first change. The setters for options and properties return null on success and an error
  // otherwise.
  void SetUp() override {
    ASSERT_TRUE(directory_.isValid());
    pictureSub_ = player_.picture().listen([this](const PicturePtr& picture) {
      // Stopping or clearing the media makes the current picture null. Nulls are not recorded, so
      // pictures_.back() stays the last real picture even after a stop.
      if (picture) {
        pictures_.push_back(picture);
      }
    });
    statusSub_ = player_.mediaStatusChanges().listen(
        [this](const MediaStatusChange& change) { changes_.push_back(change); });
    // What the drone video controller sets, hardware decoders included: none exists here.
    ASSERT_EQ(player_.setGlobalOption("log", "off"), nullptr);
    player_.setBufferRange(0, 0, true);
    ASSERT_EQ(player_.setProperty("avformat.fflags", "+nobuffer+discardcorrupt"), nullptr);
    ASSERT_EQ(player_.setProperty("avcodec.flags", "+low_delay"), nullptr);
    ASSERT_EQ(player_.setProperty("fps", "-1"), nullptr);
    ASSERT_EQ(player_.setProperty("video.decoders", "MFT:d3d=11,D3D11,DXVA,CUDA,FFmpeg,dav1d"),
              nullptr);
  }

  // ASSERT macros need a function returning void, so a failure is recorded with EXPECT and an
  // empty clip is returned.
  Clip clip(VideoFormat format, int frames = 30) {
    const QString directory = directory_.path();
    auto result =
        testing::makeClip(directory.toStdString(), ClipOptions{.format = format, .frames = frames});
    EXPECT_TRUE(result.ok()) << result.error()->format();
    return result.ok() ? std::move(result).value() : Clip{};
  }

  // Gives the reference sums in clip order, one per frame. Tests first compare the count with the
  // number of access units, so that index i means the same picture in both lists.
  std::vector<std::string> md5s(const Clip& clip) {
    auto result = testing::frameMd5s(clip.path);
    EXPECT_TRUE(result.ok());
    return result.ok() ? result.value() : std::vector<std::string>{};
  }

  // Leaves the player ready to decode but with nothing queued. Tests that need units queued before
  // decoding begins make the first two calls themselves and set the playing state later.
  void start(VideoFormat format) {
    player_.setFormatHint(format);
    player_.setMedia("stream:live");
    player_.setPlaybackState(PlaybackState::playing);
  }

  // Returns whether the player took the unit. A refused unit still uses up an append number, which
  // waitForPicture() has to account for.
  bool append(const std::vector<std::uint8_t>& unit) {
    return player_.append(unit.data(), unit.size(), 0);
  }

  // Waits on the decoder thread for the picture of the append numbered `index`.
  bool waitForPicture(std::int64_t index) {
    // A picture with a higher number satisfies the wait too, and so does one recorded earlier.
    // Waiting for a fresh picture therefore needs a number above the last one recorded, or an
    // emptied pictures_.
    return scheduler_.runUntil(
        [this, index] { return !pictures_.empty() && pictures_.back()->index() >= index; });
  }

  // Members are destroyed in reverse order: the subscriptions go first, then the player, and after
  // it the vectors the listeners write to. The scheduler is declared first so that it outlives
  // everything that may post to it.
  common::FakeScheduler scheduler_;
  QTemporaryDir directory_;
  std::vector<PicturePtr> pictures_;
  std::vector<MediaStatusChange> changes_;
  LivePlayer player_;
  common::Subscription pictureSub_;
  common::Subscription statusSub_;
};

class EveryPicture : public LivePlayerTest, public ::testing::WithParamInterface<VideoFormat> {};

// Waits for the picture of one unit before appending the next. Without that a newer picture could
// replace one not yet fetched, and the one-to-one comparison of sums would fail.
TEST_P(EveryPicture, ComesOutEqualToTheClip) {
  const Clip source = clip(GetParam());
  const std::vector<std::string> expected = md5s(source);
  ASSERT_EQ(expected.size(), source.accessUnits.size());

  start(GetParam());
  EXPECT_EQ(player_.mediaStatus(), media_status::loading);
  EXPECT_FALSE(player_.texture().value());
  std::vector<std::string> shown;
  for (std::size_t i = 0; i < source.accessUnits.size(); ++i) {
    ASSERT_TRUE(append(source.accessUnits[i])) << i;
    ASSERT_TRUE(waitForPicture(static_cast<std::int64_t>(i))) << i;
    shown.push_back(testing::pictureMd5(pictures_.back()));
  }
  // Lets anything still queued arrive, so that a picture delivered twice would show up in the
  // count below.
  scheduler_.runUntilIdle();

  EXPECT_EQ(shown, expected);
  EXPECT_EQ(pictures_.size(), source.accessUnits.size());
  // Exactly two changes are expected for the whole clip: the status must not fall back to loading
  // between pictures.
  EXPECT_THAT(changes_, ElementsAre(Field(&MediaStatusChange::now, media_status::loading),
                                    Field(&MediaStatusChange::now, media_status::loaded)));
  EXPECT_EQ(changes_.back().before, media_status::loading);
  ASSERT_EQ(player_.mediaInfo().videoStreams.size(), 1u);
  EXPECT_EQ(player_.mediaInfo().videoStreams[0].width, kWidth);
  EXPECT_EQ(player_.mediaInfo().videoStreams[0].height, kHeight);
  EXPECT_TRUE(player_.texture().value());
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryPicture, kFormats, formatName);

class KeyFrames : public LivePlayerTest, public ::testing::WithParamInterface<VideoFormat> {};

// Joins at unit 3 of a clip whose next key frame is unit 10. Units 3 to 9 are refused because
// decoding cannot start from them, and the first picture shown must be that of unit 10.
TEST_P(KeyFrames, MidStreamJoinShowsTheNextKeyFrameFirst) {
  const Clip source = clip(GetParam(), 25);
  const std::vector<std::string> expected = md5s(source);
  ASSERT_EQ(expected.size(), 25u);
  ASSERT_TRUE(startsDecoding(source.accessUnits[10], GetParam()));

  start(GetParam());
  for (std::size_t i = 3; i < 10; ++i) {
    EXPECT_FALSE(append(source.accessUnits[i])) << i;
    EXPECT_FALSE(startsDecoding(source.accessUnits[i], GetParam())) << i;
  }
  for (std::size_t i = 10; i < 25; ++i) {
    ASSERT_TRUE(append(source.accessUnits[i])) << i;
    // Numbers count appends, refused ones included, and the first append was unit 3. Unit 10 is
    // thus append 7, and unit 24 is append 21.
    ASSERT_TRUE(waitForPicture(static_cast<std::int64_t>(i - 3))) << i;
  }
  ASSERT_EQ(pictures_.size(), 15u);
  EXPECT_EQ(testing::pictureMd5(pictures_.front()), expected[10]);
  EXPECT_EQ(testing::pictureMd5(pictures_.back()), expected[24]);
  EXPECT_EQ(player_.mediaStatus(), media_status::loaded);
}

// Fills the queue while the player is not yet playing. Once one unit has been refused, the
// following ones depend on a picture that is missing, so they are refused as well until a key
// frame comes.
TEST_P(KeyFrames, FullQueueRefusesUntilTheNextKeyFrame) {
  const Clip source = clip(GetParam(), 25);
  const std::vector<std::string> expected = md5s(source);
  ASSERT_EQ(expected.size(), 25u);

  // Not playing yet: nothing leaves the queue.
  player_.setFormatHint(GetParam());
  player_.setMedia("stream:live");
  std::size_t taken = 0;
  while (taken < 10 && append(source.accessUnits[taken])) {
    ++taken;
  }
  EXPECT_GE(taken, 1u);
  EXPECT_LE(taken, 8u) << "the smallest queue holds a few access units";
  // The append that ended the loop above already offered unit `taken`. If 4 units were taken, unit
  // 4 was the refused one and this starts at 5, so each of units 0 to 9 is offered once and the
  // key frame is append 10.
  for (std::size_t i = taken + 1; i < 10; ++i) {
    EXPECT_FALSE(append(source.accessUnits[i])) << i;
  }
  // The key frame gets in and starts the picture afresh; what was queued never shows.
  ASSERT_TRUE(append(source.accessUnits[10]));
  player_.setPlaybackState(PlaybackState::playing);
  ASSERT_TRUE(waitForPicture(10));
  for (std::size_t i = 11; i < 25; ++i) {
    ASSERT_TRUE(append(source.accessUnits[i])) << i;
    ASSERT_TRUE(waitForPicture(static_cast<std::int64_t>(i))) << i;
  }
  ASSERT_EQ(pictures_.size(), 15u) << "the picture of each access unit from the key frame on";
  EXPECT_EQ(pictures_.front()->index(), 10);
  EXPECT_EQ(testing::pictureMd5(pictures_.front()), expected[10]);
  EXPECT_EQ(testing::pictureMd5(pictures_.back()), expected[24]);
}

// Checks recovery, not what is shown meanwhile: the results of the damaged appends are ignored,
// since the player may take or refuse them.
TEST_P(KeyFrames, CorruptInputIsSurvivedUntilTheNextKeyFrame) {
  const Clip source = clip(GetParam(), 25);
  const std::vector<std::string> expected = md5s(source);
  ASSERT_EQ(expected.size(), 25u);

  start(GetParam());
  std::int64_t index = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(append(source.accessUnits[i]));
    ASSERT_TRUE(waitForPicture(index++));
  }
  // Damaged pictures, then bytes that are no video at all.
  for (std::size_t i = 5; i < 10; ++i) {
    std::vector<std::uint8_t> damaged = source.accessUnits[i];
    // The first third stays intact, so the unit still begins like a real one. In a unit of 300
    // bytes the changed positions are 100, 107, 114 and so on; XOR with a non-zero value
    // guarantees that each of them differs.
    for (std::size_t at = damaged.size() / 3; at < damaged.size(); at += 7) {
      damaged[at] = static_cast<std::uint8_t>(damaged[at] ^ 0x5a);
    }
    append(damaged);
    ++index;
  }
  for (const std::vector<std::uint8_t>& junk :
       {std::vector<std::uint8_t>{0, 0, 1}, std::vector<std::uint8_t>(64, 0xff),
        std::vector<std::uint8_t>{0, 0, 0, 1, 0x65, 0, 0, 1, 0x26, 0x01, 0xaf}}) {
    // Junk counts as an append too. After 5 good, 5 damaged and 3 junk units, index is 13, which
    // is the number the key frame at unit 10 gets below.
    append(junk);
    ++index;
  }
  // The stream goes on, and is exact again, from the next key frame.
  for (std::size_t i = 10; i < 25; ++i) {
    ASSERT_TRUE(append(source.accessUnits[i])) << i;
    ASSERT_TRUE(waitForPicture(index++)) << i;
  }
  EXPECT_EQ(testing::pictureMd5(pictures_.back()), expected[24]);
  EXPECT_EQ(player_.mediaStatus(), media_status::loaded);
}

INSTANTIATE_TEST_SUITE_P(Formats, KeyFrames, kFormats, formatName);

TEST_F(LivePlayerTest, StopAndClearedMediaLeaveNoPicture) {
  const Clip source = clip(VideoFormat::kH264, 10);
  start(VideoFormat::kH264);
  ASSERT_TRUE(append(source.accessUnits[0]));
  ASSERT_TRUE(waitForPicture(0));
  const std::optional<std::int64_t> first = player_.texture().value();
  ASSERT_TRUE(first);
  player_.updateTexture();
  // An empty optional compares less than any value, so this also fails if the refresh loses the
  // texture. The picture itself stays the same.
  EXPECT_GT(player_.texture().value(), first) << "a refreshed texture has a new id";
  EXPECT_EQ(player_.picture().value(), pictures_.back());

  player_.setPlaybackState(PlaybackState::stopped);
  EXPECT_EQ(player_.picture().value(), nullptr);
  EXPECT_FALSE(player_.texture().value());

  player_.setPlaybackState(PlaybackState::playing);
  ASSERT_TRUE(append(source.accessUnits[0]));
  // Stopping does not restart the numbering: the same key frame, appended again, is number 1.
  // Waiting for 0 would return at once, as the old picture is still in pictures_.
  ASSERT_TRUE(waitForPicture(1));
  player_.setMedia("");
  EXPECT_EQ(player_.picture().value(), nullptr);
  EXPECT_FALSE(player_.texture().value());
  EXPECT_EQ(player_.mediaStatus(), media_status::noMedia);
  EXPECT_TRUE(player_.mediaInfo().videoStreams.empty());
  EXPECT_FALSE(append(source.accessUnits[0])) << "no stream to append to";

  // Media other than a live stream is invalid here, and appends to it are refused.
  player_.setMedia("file:clip.h264");
  EXPECT_GE(player_.mediaStatus(), media_status::invalid);
  EXPECT_FALSE(append(source.accessUnits[0]));
  scheduler_.runUntilIdle();
  EXPECT_EQ(changes_.back().now, media_status::invalid);
}

TEST_F(LivePlayerTest, FormatChangeReopensTheDecoder) {
  const Clip avc = clip(VideoFormat::kH264, 10);
  const Clip hevc = clip(VideoFormat::kH265, 10);
  start(VideoFormat::kH264);
  ASSERT_TRUE(append(avc.accessUnits[0]));
  ASSERT_TRUE(waitForPicture(0));

  // A new format during playback sends the status back to loading, and the next key frame has to
  // be in that format.
  player_.setFormatHint(VideoFormat::kH265);
  EXPECT_EQ(player_.mediaStatus(), media_status::loading);
  ASSERT_TRUE(append(hevc.accessUnits[0]));
  // Waits for the number of recorded pictures, so the test does not depend on how appends are
  // numbered after the decoder is reopened.
  ASSERT_TRUE(scheduler_.runUntil([this] { return pictures_.size() == 2; }));
  EXPECT_EQ(testing::pictureMd5(pictures_.back()), md5s(hevc).front());
  EXPECT_EQ(player_.mediaStatus(), media_status::loaded);

  player_.setFormatHint(VideoFormat::kNone);
  EXPECT_EQ(player_.mediaStatus(), media_status::loading) << "no format is H.264";
  EXPECT_TRUE(append(avc.accessUnits[0]));
}

// Uses a player of its own so that it can be destroyed in mid-decode. The fixture's player has no
// media and runs no decoder thread, hence the count of exactly one below. No format hint is set,
// which means H.264.
TEST_F(LivePlayerTest, DestroyedWhileDecoding) {
  const Clip source = clip(VideoFormat::kH264, 10);
  auto player = std::make_unique<LivePlayer>();
  std::size_t shown = 0;
  const common::Subscription shownSub =
      player->picture().listen([&shown](const PicturePtr& picture) { shown += picture ? 1U : 0U; });
  player->setMedia("stream:live");
  player->setPlaybackState(PlaybackState::playing);
  ASSERT_TRUE(player->append(source.accessUnits[0].data(), source.accessUnits[0].size(), 0));
  ASSERT_TRUE(scheduler_.runUntil([&shown] { return shown == 1; }));
  EXPECT_EQ(LiveDecoder::runningThreads(), 1);

  // The decoder thread is busy with these, or has queued their pictures to the loop.
  for (std::size_t i = 1; i < source.accessUnits.size(); ++i) {
    player->append(source.accessUnits[i].data(), source.accessUnits[i].size(), 0);
  }
  // The loop has not run since the first picture was shown, so later pictures can at most be
  // waiting in it. Destruction must end the thread before returning, and running the loop
  // afterwards must not reach the listener.
  player.reset();
  EXPECT_EQ(LiveDecoder::runningThreads(), 0) << "the decoder thread ends with the player";
  scheduler_.runUntilIdle();
  EXPECT_EQ(shown, 1U) << "no picture is shown after the player is gone";
}

TEST_F(LivePlayerTest, OnlyTheNewestPictureIsKept) {
  const Clip source = clip(VideoFormat::kH264, 10);
  // Atomic because the callback raises it on the decoder thread while the test reads it. Declared
  // before the decoder, so it is still alive when the decoder is destroyed.
  std::atomic<int> decoded = 0;
  auto [opened, error] = LiveDecoder::open(DecoderSettings{}, [&decoded] {
    ++decoded;
    // The empty task wakes the loop, so that runUntil() checks its condition again after each
    // decoded picture.
    common::postToLoop([] {});
  });
  ASSERT_EQ(error, nullptr);
  LiveDecoder& decoder = **opened;
  for (std::size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(decoder.push(source.accessUnits[i]));
  }
  // The four units are queued while the decoder is halted, then decoded without anyone taking a
  // picture. All four are announced, yet just the last, number 3, can be fetched, and a second
  // fetch gives null.
  decoder.setRunning(true);
  ASSERT_TRUE(scheduler_.runUntil([&decoded] { return decoded == 4; }));
  const PicturePtr newest = decoder.takePicture();
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->index(), 3);
  EXPECT_EQ(testing::pictureMd5(newest), md5s(source)[3]);
  EXPECT_FALSE(decoder.takePicture()) << "taken once";
}

// A picture becomes the screen's pixels at any size in the colours it was made in, whatever matrix
// and range its stream uses: a green band over a magenta one, each colour off by more than the
// tolerance in one channel or more when read with the other matrix or range.
TEST_F(LivePlayerTest, ScalerGivesEveryPictureItsOwnColoursAtAnySize) {
  struct Case {
    std::string pixelFormat;
    std::string colorMatrix;
  };
  constexpr int kTolerance = 8;
  constexpr int kShownWidth = 40;
  constexpr int kShownHeight = 90;
  // Each row has 160 bytes of pixels and 12 spare ones, 172 in all. The spare bytes reveal a
  // scaler that ignores the stride or writes too far.
  constexpr int kStride = kShownWidth * 4 + 12;
  constexpr std::uint8_t kUntouched = 0xab;
  const std::array<std::array<int, 3>, 2> bands{{{40, 210, 60}, {200, 40, 200}}};
  // yuvj420p is FFmpeg's full-range form of yuv420p, and bt709 changes the matrix, so range and
  // matrix are varied separately.
  for (const Case& entry : {Case{"yuv420p", ""}, Case{"yuvj420p", ""}, Case{"yuv420p", "bt709"}}) {
    SCOPED_TRACE(entry.pixelFormat + " " + entry.colorMatrix);
    ClipOptions options;
    options.source =
        "color=c=0x28D23C:s=64x64:r=30,format=rgb24,drawbox=y=32:h=32:c=0xC828C8:t=fill";
    options.frames = 1;
    options.keyInterval = 1;
    options.pixelFormat = entry.pixelFormat;
    options.colorMatrix = entry.colorMatrix;
    const QString directory = directory_.path();
    auto made = testing::makeClip(directory.toStdString(), options);
    ASSERT_TRUE(made.ok()) << made.error()->format();
    // The wait below accepts any picture numbered 0 or more, so one left from the previous case
    // would end it at once.
    pictures_.clear();
    start(VideoFormat::kH264);
    ASSERT_TRUE(append(made.value().accessUnits.front()));
    ASSERT_TRUE(waitForPicture(0));

    const std::unique_ptr<PictureScaler> scaler = player_.makeScaler();
    ASSERT_NE(scaler, nullptr);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kStride) * kShownHeight, kUntouched);
    ASSERT_TRUE(
        scaler->scale(*pictures_.back(), pixels.data(), kStride, kShownWidth, kShownHeight));
    int wrong = 0;
    for (int y = 0; y < kShownHeight; ++y) {
      const std::uint8_t* row = pixels.data() + static_cast<std::ptrdiff_t>(y) * kStride;
      EXPECT_EQ(row[kShownWidth * 4], kUntouched) << "row " << y << " is written past its width";
      // Scaling blends the colours where the bands meet. With 90 rows, 37 to 53 are skipped; 0 to
      // 36 must be green and 54 to 89 magenta.
      if (y > kShownHeight * 4 / 10 && y < kShownHeight * 6 / 10) {
        continue;
      }
      const std::array<int, 3>& expected = bands[y < kShownHeight / 2 ? 0 : 1];
      for (int x = 0; x < kShownWidth; ++x) {
        std::uint32_t pixel = 0;
        // Copied out because the buffer holds plain bytes. Read as a 32-bit number, a pixel has
        // red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7; the top byte is not checked.
        std::memcpy(&pixel, row + static_cast<std::ptrdiff_t>(x) * 4, 4);
        const std::array<int, 3> shown{static_cast<int>((pixel >> 16) & 0xff),
                                       static_cast<int>((pixel >> 8) & 0xff),
                                       static_cast<int>(pixel & 0xff)};
        for (std::size_t c = 0; c < 3; ++c) {
          // Counts wrong channels and reports the total once per case, which avoids thousands of
          // failure lines. An expected 40 accepts 32 to 48.
          wrong += std::abs(shown[c] - expected[c]) > kTolerance ? 1 : 0;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(LivePlayerOptions, UnknownNamesAndValuesAreErrors) {
  LivePlayer player;
  EXPECT_EQ(player.setGlobalOption("log", "error"), nullptr);
  EXPECT_NE(player.setGlobalOption("log", "loud"), nullptr);
  EXPECT_NE(player.setGlobalOption("cache", "off"), nullptr);

  struct Case {
    std::string_view name;
    std::string_view value;
    bool accepted;
  };
  // One unsupported flag makes the whole list an error: nobuffer is accepted in the fixture's
  // SetUp, but not together with genpts. For fps, 0 and the fixture's -1 are accepted while 25 is
  // refused.
  for (const Case& entry : {
           Case{"avformat.fflags", "-discardcorrupt", true},
           Case{"avformat.fflags", "+nobuffer+genpts", false},
           Case{"avcodec.flags", "+low_delay+output_corrupt", true},
           Case{"avcodec.flags", "+no_such_flag", false},
           Case{"fps", "0", true},
           Case{"fps", "25", false},
           Case{"fps", "fast", false},
           Case{"video.decoders", "", true},
           Case{"video.speed", "1", false},
       }) {
    EXPECT_EQ(player.setProperty(entry.name, entry.value) == nullptr, entry.accepted)
        << entry.name << " = " << entry.value;
  }
}

}  // namespace
}  // namespace lumvane::video_gate
