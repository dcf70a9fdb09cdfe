/*
 * Drives DroneVideoController against a fake player that writes each call as text into calls_, so
 * the tests can compare whole call sequences. Data and status changes travel over streams and
 * arrive when the fake scheduler runs, which send and reportStatus do after each event. The log is
 * written to a temporary file and read back to count messages. The tests go from init through
 * starting, appending and size detection to changing the source and stopping.
 */
#include "lumvane/video_gate/video_controllers/drone_video_controller.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/async/fake_scheduler.h"
#include "common/logger/logger.h"
#include "common/testing/log_file.h"
#include "lumvane/video_gate/tests/controller/fake_video_player.h"

namespace lumvane::video_gate {
namespace {

using ::testing::ElementsAre;
using testing::FakeVideoPlayer;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Different fill bytes let a test tell which payload reached the player.
korvesta::VideoData videoData(std::size_t payloadSize, std::int64_t timestamp,
                              std::uint8_t fill = 0x5a) {
  korvesta::VideoData data;
  data.timestamp = timestamp;
  data.videoFormat = korvesta::VideoFormat::kH264;
  data.payload.assign(payloadSize, fill);
  return data;
}

// What the player is told when a payload finds it without usable live media, before the format and
// the bytes.
const std::vector<std::string> kStartCalls{"state stopped", "media ''", "media 'stream:live'",
                                           "state playing"};

class DroneVideoControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // A logger left open from before is closed first, so that this test's lines go to its own
    // file.
    common::shutdownLogger();
    common::initLogger(logPath());
    common::setLoggerLevel(common::LogLevel::fine);
  }
  // Runs before the fixture's members are destroyed, so the log is closed by the time dir_ removes
  // its directory.
  void TearDown() override { common::shutdownLogger(); }

  [[nodiscard]] std::string logPath() const { return dir_.path().toStdString() + "/app.log"; }
  [[nodiscard]] int logCount(const std::string& text) const {
    const std::string log = common::readWholeFile(logPath());
    int count = 0;
    // Counts occurrences of the text, not lines.
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
      ++count;
    }
    return count;
  }

  // Makes fake players writing into calls_; `failOn` names a setter that answers with an error.
  DroneVideoController::PlayerFactory fakeFactory(std::string failOn = {}) {
    return [this, failOn]() -> common::Result<std::unique_ptr<VideoPlayer>> {
      ++playersMade_;
      auto player = std::make_unique<FakeVideoPlayer>(calls_);
      player->failOn(failOn);
      // A plain pointer to the newest player, which the factory's caller owns; it is good only as
      // long as that owner keeps the player.
      player_ = player.get();
      return std::unique_ptr<VideoPlayer>(std::move(player));
    };
  }

  template <typename T>
  T finish(common::Task<T> task) {
    // Nothing runs by itself under the fake scheduler, so the task is driven until no work is left
    // and must be done by then.
    scheduler_.runUntilIdle();
    EXPECT_TRUE(task.done());
    // A void task has no result to take.
    if constexpr (!std::is_void_v<T>) {
      return task.takeResult();
    }
  }

  // Initialised, listening to source_, with the calls so far forgotten.
  void start() {
    ASSERT_EQ(finish(controller_.init()), nullptr);
    finish(controller_.addDataSource(source_.stream()));
    // Drops the calls made by init, so tests see only what follows.
    calls_.clear();
  }

  void send(const korvesta::VideoData& data) {
    source_.add(data);
    // Without this run the data would still be waiting in the stream.
    scheduler_.runUntilIdle();
  }
  void reportStatus(MediaStatus status) {
    player_->changeStatus(status);
    scheduler_.runUntilIdle();
  }
  [[nodiscard]] int callCount(const std::string& call) const {
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
  }

  common::FakeScheduler scheduler_;
  QTemporaryDir dir_;
  std::vector<std::string> calls_;
  int playersMade_ = 0;
  FakeVideoPlayer* player_ = nullptr;
  CameraStateNotifier camera_;
  common::StreamController<korvesta::VideoData> source_;
  // Declared last and so destroyed first: it refers to camera_, and its player writes into calls_.
  DroneVideoController controller_{camera_, fakeFactory()};
};

TEST_F(DroneVideoControllerTest, InitAppliesTheSixSettingsInOrderAndOnlyOnce) {
  // Constructing the controller makes no player; init does.
  EXPECT_EQ(playersMade_, 0);
  EXPECT_EQ(controller_.texture().value(), std::nullopt);
  EXPECT_EQ(controller_.videoSize().value(), std::nullopt);
  EXPECT_EQ(controller_.timestamp().value(), 0);

  EXPECT_EQ(finish(controller_.init()), nullptr);
  EXPECT_THAT(calls_,
              ElementsAre("state notRunning", "option log=off", "buffer 0 0 drop",
                          "property avformat.fflags=+nobuffer+discardcorrupt",
                          "property avcodec.flags=+low_delay", "property fps=-1",
                          "property video.decoders=MFT:d3d=11,D3D11,DXVA,CUDA,FFmpeg,dav1d"));

  calls_.clear();
  // A second init answers with an error and touches neither the factory nor the player.
  const common::QxErrorPtr again = finish(controller_.init());
  ASSERT_NE(again, nullptr);
  EXPECT_THAT(calls_, IsEmpty());
  EXPECT_EQ(playersMade_, 1);
}

TEST_F(DroneVideoControllerTest, InitFailsWithTheErrorOfAFailingSetting) {
  struct Case {
    std::string failing;
    std::string lastCall;
  };
  // The first option, a property in the middle and the last one. The last recorded call shows that
  // init stops at the setting that failed.
  const std::vector<Case> cases{
      {"log", "option log=off"},
      {"avformat.fflags", "property avformat.fflags=+nobuffer+discardcorrupt"},
      {"video.decoders", "property video.decoders=MFT:d3d=11,D3D11,DXVA,CUDA,FFmpeg,dav1d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    calls_.clear();
    // Each case needs a controller of its own, as init works only once.
    DroneVideoController controller(camera_, fakeFactory(c.failing));
    const common::QxErrorPtr error = finish(controller.init());
    ASSERT_NE(error, nullptr);
    EXPECT_THAT(error->format(), HasSubstr("Unknown"));
    EXPECT_THAT(error->format(), HasSubstr(c.failing));
    ASSERT_FALSE(calls_.empty());
    EXPECT_EQ(calls_.back(), c.lastCall);
    // The player stays made: init is not retried on it.
    EXPECT_NE(finish(controller.init()), nullptr);
  }
}

TEST_F(DroneVideoControllerTest, InitFailsWhenNoPlayerCanBeMade) {
  DroneVideoController controller(camera_, []() -> common::Result<std::unique_ptr<VideoPlayer>> {
    return common::InternalError::create("No decoder for the picture sink");
  });
  const common::QxErrorPtr error = finish(controller.init());
  ASSERT_NE(error, nullptr);
  // The factory's own error has to come out of init, with its text kept.
  EXPECT_THAT(error->format(), HasSubstr("No decoder for the picture sink"));
  EXPECT_EQ(controller.texture().value(), std::nullopt);
}

TEST_F(DroneVideoControllerTest, FirstVideoDataStartsThePlayerBeforeItsPayloadIsAppended) {
  start();
  send(videoData(1000, 42, 0x11));
  EXPECT_THAT(calls_, ElementsAre("state stopped", "media ''", "media 'stream:live'",
                                  "state playing", "format h264", "append 1000 options 0"));
  EXPECT_EQ(controller_.timestamp().value(), 42);
  ASSERT_EQ(player_->appended().size(), 1u);
  EXPECT_EQ(player_->appended()[0], videoData(1000, 42, 0x11).payload);

  // Loading now: the next payload goes straight in.
  calls_.clear();
  send(videoData(900, 43));
  // The format is given again with each payload, not just at the start.
  EXPECT_THAT(calls_, ElementsAre("format h264", "append 900 options 0"));
  EXPECT_EQ(controller_.timestamp().value(), 43);
}

TEST_F(DroneVideoControllerTest, RestartsOnlyAPlayerWithoutLiveMedia) {
  struct Case {
    MediaStatus status;
    bool restarts;
  };
  using namespace media_status;
  // Loading or loaded alone, or both, lets the stream go on. An unloaded, end or invalid bit
  // forces a restart even beside them, and so does having no media.
  const std::vector<Case> cases{
      {loading, false},         {loading | loaded, false},
      {loaded, false},          {noMedia, true},
      {unloaded, true},         {end, true},
      {loaded | end, true},     {invalid, true},
      {loaded | invalid, true}, {loading | unloaded, true},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(mediaStatusText(c.status));
    // reportStatus is not used here, so the decision has to rest on the status the player holds
    // when the payload arrives.
    player_->setStatusSilently(c.status);
    calls_.clear();
    send(videoData(100, 1));
    // Without a restart there are only two calls, format and append, so the slice is cut to what
    // is there.
    const std::vector<std::string> head(
        calls_.begin(), calls_.begin() + std::min<std::ptrdiff_t>(4, std::ssize(calls_)));
    EXPECT_EQ(head == kStartCalls, c.restarts);
    EXPECT_EQ(calls_.back(), "append 100 options 0");
  }
}

TEST_F(DroneVideoControllerTest, StagingBlockOnlyGrowsAndEachAppendHasThePayloadLength) {
  start();
  const std::vector<std::size_t> sizes{1000, 800, 1500, 1200};
  std::vector<std::size_t> blocks;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    send(videoData(sizes[i], 1, static_cast<std::uint8_t>(i + 1)));
    blocks.push_back(controller_.stagingBlockSize());
  }
  // 1000 sets the size, 800 fits in it, 1500 makes the block grow and 1200 fits again.
  EXPECT_THAT(blocks, ElementsAre(1000u, 1000u, 1500u, 1500u));
  ASSERT_EQ(player_->appended().size(), sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(player_->appended()[i],
              std::vector<std::uint8_t>(sizes[i], static_cast<std::uint8_t>(i + 1)));
  }
  // An unchanged address shows the block was reused. The second and third are not compared,
  // because the block grows between them.
  EXPECT_EQ(player_->appendedFrom()[0], player_->appendedFrom()[1]);
  EXPECT_EQ(player_->appendedFrom()[2], player_->appendedFrom()[3]);
}

TEST_F(DroneVideoControllerTest, EmptyPayloadUpdatesTheTimestampAndAppendsNothing) {
  start();
  send(videoData(0, 77));
  EXPECT_EQ(controller_.timestamp().value(), 77);
  // The format hint is skipped along with the append, and no block is allocated.
  EXPECT_EQ(callCount("format h264"), 0);
  EXPECT_TRUE(player_->appended().empty());
  EXPECT_EQ(controller_.stagingBlockSize(), 0u);
}

TEST_F(DroneVideoControllerTest, RefusedPayloadIsLoggedOnceAndDropped) {
  start();
  player_->refuseAppends();
  send(videoData(500, 1));
  // One attempt only: the refused payload is not offered again.
  EXPECT_EQ(callCount("append 500 options 0"), 1);
  EXPECT_EQ(logCount("appendBuffer failed"), 1);
}

TEST_F(DroneVideoControllerTest, SizeFollowsTheRisingEdgeOfLoaded) {
  using namespace media_status;
  int cameraChanges = 0;
  // Counts the updates of the aspect ratio, which should come once for each size detected.
  const auto cameraListener = camera_.addListener([&cameraChanges] { ++cameraChanges; });
  start();
  send(videoData(100, 1));
  player_->setMediaInfo(MediaInfo{{VideoStreamInfo{640, 480}}});
  player_->setNextTexture(7);
  calls_.clear();

  reportStatus(loading);
  EXPECT_EQ(controller_.videoSize().value(), std::nullopt);
  EXPECT_EQ(callCount("updateTexture"), 0);

  // The loaded bit appears for the first time, so the size is read, the camera gets 640 / 480 and
  // the texture is updated once.
  reportStatus(loading | loaded);
  EXPECT_EQ(controller_.videoSize().value(), (VideoSize{640, 480}));
  EXPECT_EQ(camera_.value().aspectRatio, 640.0 / 480.0);
  EXPECT_EQ(cameraChanges, 1);
  EXPECT_THAT(calls_, ElementsAre("updateTexture"));
  EXPECT_EQ(controller_.texture().value(), 7);
  EXPECT_EQ(logCount("Player media status  " + mediaStatusText(loading | loaded)), 1);
  EXPECT_EQ(logCount("Video frame size detected: 640x480"), 1);

  // Still loaded: no new size, even when the player now knows another one.
  player_->setMediaInfo(MediaInfo{{VideoStreamInfo{1280, 720}}});
  // Going from loading|loaded to loaded keeps the bit set, so there is no rising edge.
  reportStatus(loaded);
  EXPECT_EQ(controller_.videoSize().value(), (VideoSize{640, 480}));
  EXPECT_EQ(cameraChanges, 1);
  EXPECT_EQ(callCount("updateTexture"), 1);

  // The end status drops the loaded bit, which makes the next loaded a new edge, and now 1280x720
  // is picked up.
  reportStatus(end);
  reportStatus(loaded);
  EXPECT_EQ(controller_.videoSize().value(), (VideoSize{1280, 720}));
  EXPECT_EQ(cameraChanges, 2);
  EXPECT_EQ(callCount("updateTexture"), 2);
}

TEST_F(DroneVideoControllerTest, UnusableMediaInfoChangesNothing) {
  // No stream, a zero width, a zero height, a negative width, and an empty first stream before a
  // good one, which shows that only the first is considered.
  const std::vector<MediaInfo> infos{
      MediaInfo{},
      MediaInfo{{VideoStreamInfo{0, 480}}},
      MediaInfo{{VideoStreamInfo{640, 0}}},
      MediaInfo{{VideoStreamInfo{-640, 480}}},
      MediaInfo{{VideoStreamInfo{0, 0}, VideoStreamInfo{640, 480}}},
  };
  int cameraChanges = 0;
  const auto cameraListener = camera_.addListener([&cameraChanges] { ++cameraChanges; });
  start();
  for (std::size_t i = 0; i < infos.size(); ++i) {
    SCOPED_TRACE(i);
    player_->setMediaInfo(infos[i]);
    calls_.clear();
    // Clears the loaded bit left by the case before, so that each case has its own rising edge.
    reportStatus(media_status::loading);
    reportStatus(media_status::loaded);
    EXPECT_EQ(controller_.videoSize().value(), std::nullopt);
    EXPECT_EQ(cameraChanges, 0);
    // The texture is updated on the edge even when no size can be read.
    EXPECT_THAT(calls_, ElementsAre("updateTexture"));
  }
  EXPECT_EQ(logCount("Video frame size detected"), 0);
}

TEST_F(DroneVideoControllerTest, ClearingOrReplacingTheSourceForgetsTheSizeAndItsData) {
  using namespace media_status;
  start();
  player_->setMediaInfo(MediaInfo{{VideoStreamInfo{640, 480}}});
  send(videoData(100, 1));
  reportStatus(loading | loaded);
  ASSERT_NE(controller_.videoSize().value(), std::nullopt);

  // Data already on its way when the source is cleared is not consumed either.
  source_.add(videoData(100, 2));
  controller_.clearDataSource();
  EXPECT_EQ(controller_.videoSize().value(), std::nullopt);
  send(videoData(100, 3));
  // Still the first payload's time: neither 2 nor 3 was consumed.
  EXPECT_EQ(controller_.timestamp().value(), 1);
  EXPECT_EQ(player_->appended().size(), 1u);

  common::StreamController<korvesta::VideoData> second;
  finish(controller_.addDataSource(second.stream()));
  second.add(videoData(200, 10));
  scheduler_.runUntilIdle();
  EXPECT_EQ(controller_.timestamp().value(), 10);
  EXPECT_EQ(controller_.videoSize().value(), std::nullopt);
  // The player still reports loaded from the first source, so the bit has to go away before it can
  // rise again.
  reportStatus(loading);
  reportStatus(loading | loaded);
  EXPECT_EQ(controller_.videoSize().value(), (VideoSize{640, 480}));

  // A new source replaces the old one and forgets the size again.
  common::StreamController<korvesta::VideoData> third;
  // One item is left waiting on the old source before the switch and another is added after it;
  // neither may arrive.
  second.add(videoData(300, 20));
  finish(controller_.addDataSource(third.stream()));
  EXPECT_EQ(controller_.videoSize().value(), std::nullopt);
  third.add(videoData(400, 30));
  second.add(videoData(300, 21));
  scheduler_.runUntilIdle();
  EXPECT_EQ(controller_.timestamp().value(), 30);
  // The payloads of 100, 200 and 400 bytes; those of 300 are missing.
  ASSERT_EQ(player_->appended().size(), 3u);
  EXPECT_EQ(player_->appended()[2].size(), 400u);
}

TEST_F(DroneVideoControllerTest, SourceErrorIsLoggedAndListeningGoesOn) {
  start();
  source_.addError(std::make_shared<const common::InternalError>("gate socket closed", "frame 1"));
  scheduler_.runUntilIdle();
  // The controller's message and the error's own text are both expected, once each.
  EXPECT_EQ(logCount("Video controller data source failed"), 1);
  EXPECT_EQ(logCount("gate socket closed"), 1);
  send(videoData(100, 5));
  // The subscription outlives the error, so later data is still handled.
  EXPECT_EQ(controller_.timestamp().value(), 5);
}

TEST_F(DroneVideoControllerTest, StopStopsThePlayerInOrderAndFreesTheBlock) {
  using namespace media_status;
  start();
  player_->setMediaInfo(MediaInfo{{VideoStreamInfo{640, 480}}});
  player_->setNextTexture(3);
  send(videoData(1000, 1));
  reportStatus(loading | loaded);
  ASSERT_EQ(controller_.texture().value(), 3);
  ASSERT_EQ(controller_.stagingBlockSize(), 1000u);

  // With no texture to offer, the updateTexture made by stop must bring the controller's texture
  // back to none.
  player_->setNextTexture(std::nullopt);
  calls_.clear();
  finish(controller_.stop());
  // Playback stops before the media is cleared, and the texture is updated last, when nothing is
  // left to show.
  EXPECT_THAT(calls_, ElementsAre("state stopped", "media ''", "updateTexture"));
  EXPECT_EQ(controller_.stagingBlockSize(), 0u);
  EXPECT_EQ(controller_.texture().value(), std::nullopt);

  // Neither data nor status changes reach a stopped controller.
  calls_.clear();
  send(videoData(100, 9));
  // Unloaded and then loaded would be a rising edge and cause an updateTexture if the controller
  // were still listening.
  reportStatus(unloaded);
  reportStatus(loaded);
  EXPECT_THAT(calls_, IsEmpty());
  // The time stays at that of the last payload taken before the stop.
  EXPECT_EQ(controller_.timestamp().value(), 1);
}

}  // namespace
}  // namespace lumvane::video_gate
