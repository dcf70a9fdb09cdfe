/*
 * Runs the drone video controller against the real live player with generated clips, and checks
 * where the player module's log lines go. The first test pushes a clip's access units through a
 * stream into the controller while a fake scheduler runs the pending work, then compares the size,
 * timestamp and picture that come out with the clip. It runs for two codecs, with the player
 * linked in and with the player made by the module. The second test makes the module's player and
 * reads back the log file.
 */
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <tuple>

#include "common/async/fake_scheduler.h"
#include "common/async/stream.h"
#include "common/async/subscription.h"
#include "common/logger/logger.h"
#include "common/testing/log_file.h"
#include "lumvane/video_gate/camera_state.h"
#include "lumvane/video_gate/player/live_player.h"
#include "lumvane/video_gate/player/live_player_module.h"
#include "lumvane/video_gate/tests/support/test_clip.h"
#include "lumvane/video_gate/video_controllers/drone_video_controller.h"

namespace lumvane::video_gate {
namespace {

// The codec comes with the payloads: the player is told it before the first append. The player
// is linked in, or loaded as the station loads it: from its module at the first live stream.
class DroneVideoControllerWithLivePlayer
    : public ::testing::TestWithParam<std::tuple<korvesta::VideoFormat, bool>> {};

TEST_P(DroneVideoControllerWithLivePlayer, HandsTheClipsPicturesToTheViewsAndClearsThemOnStop) {
  common::FakeScheduler scheduler;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  testing::ClipOptions options;
  const auto [format, fromModule] = GetParam();
  options.format = format;
  options.width = 320;
  options.height = 180;
  options.frames = 12;
  options.keyInterval = 6;
  auto made = testing::makeClip(dir.path().toStdString(), options);
  ASSERT_TRUE(made.ok()) << made.error()->format();
  const testing::Clip& clip = made.value();
  ASSERT_EQ(clip.accessUnits.size(), 12u);
  const auto md5s = testing::frameMd5s(clip.path);
  ASSERT_TRUE(md5s.ok());
  ASSERT_EQ(md5s.value().size(), 12u);

  CameraStateNotifier camera;
  VideoPlayer* player = nullptr;
  // The raw pointer is read before ownership goes to the controller, and is good only while the
  // controller keeps that player. The cast to the base pointer leaves the linked branch a single
  // conversion to Result.
  const auto makePlayer = [&player, fromModule]() -> common::Result<std::unique_ptr<VideoPlayer>> {
    auto created = fromModule ? makeModuleLivePlayer()
                              : std::unique_ptr<VideoPlayer>(std::make_unique<LivePlayer>());
    if (created.ok()) {
      player = created.value().get();
    }
    return created;
  };
  DroneVideoController controller(camera, makePlayer);
  auto init = controller.init();
  scheduler.runUntilIdle();
  ASSERT_TRUE(init.done());
  ASSERT_EQ(init.result(), nullptr) << init.result()->format();
  ASSERT_NE(player, nullptr);
  // Linked in, a scaler is there right after init; from the module it is null until a stream has
  // come. The check after the stream expects one in both modes.
  EXPECT_EQ(controller.makeScaler() == nullptr, fromModule)
      << "the module is loaded at the first stream";

  // Null pictures are not counted, so clearing the picture cannot pass for showing one.
  int viewPictures = 0;
  const common::Subscription view = controller.picture().listen(
      [&viewPictures](const PicturePtr& picture) { viewPictures += picture ? 1 : 0; });

  common::StreamController<korvesta::VideoData> source;
  auto attach = controller.addDataSource(source.stream());
  scheduler.runUntilIdle();
  ASSERT_TRUE(attach.done());

  for (std::size_t i = 0; i < clip.accessUnits.size(); ++i) {
    korvesta::VideoData data;
    // Timestamps run from 1000 to 1011 over the twelve units; the check for 1011 below shows the
    // last one was taken.
    data.timestamp = static_cast<std::int64_t>(1000 + i);
    data.videoFormat = options.format;
    if (testing::isKeyFrame(clip.accessUnits[i], options.format)) {
      data.flags = korvesta::VideoFlags(1);
    }
    data.payload = clip.accessUnits[i];
    source.add(std::move(data));
  }
  ASSERT_TRUE(scheduler.runUntil([&controller] {
    return controller.videoSize().value().has_value() && controller.texture().value().has_value();
  }));
  // Size and texture can be there before the last unit is handled, so the remaining work is
  // drained before the timestamp is compared.
  scheduler.runUntilIdle();

  EXPECT_EQ(controller.videoSize().value(), (VideoSize{320, 180}));
  EXPECT_EQ(camera.value().aspectRatio, 320.0 / 180.0);
  EXPECT_EQ(controller.timestamp().value(), 1011);
  const PicturePtr shown = player->picture().value();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->width(), 320);
  EXPECT_EQ(shown->height(), 180);
  // Which of the twelve pictures is the current one is left open; its checksum must match one of
  // them.
  EXPECT_THAT(md5s.value(), ::testing::Contains(testing::pictureMd5(shown)));
  // The views get the player's own picture, not a copy of it.
  EXPECT_EQ(controller.picture().value(), shown);
  EXPECT_GE(viewPictures, 1);
  EXPECT_NE(controller.makeScaler(), nullptr);

  auto stop = controller.stop();
  scheduler.runUntilIdle();
  ASSERT_TRUE(stop.done());
  EXPECT_EQ(controller.texture().value(), std::nullopt);
  EXPECT_EQ(controller.picture().value(), nullptr);
  EXPECT_EQ(controller.stagingBlockSize(), 0u);
}

// Two codecs times two ways to get the player give four tests. The name function must give
// distinct names of letters, digits and underscores, or GoogleTest refuses them.
INSTANTIATE_TEST_SUITE_P(
    Codecs, DroneVideoControllerWithLivePlayer,
    ::testing::Combine(::testing::Values(korvesta::VideoFormat::kH264,
                                         korvesta::VideoFormat::kH265),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<korvesta::VideoFormat, bool>>& param) {
      return korvesta::toString(std::get<0>(param.param)) +
             (std::get<1>(param.param) ? "FromModule" : "Linked");
    });

// The module runs on the base libraries the process holds: its lines reach the log file the
// process opened, not a second logger of its own that writes to the console.
TEST(LivePlayerModule, LogsThroughTheLoggerOfTheProcessThatLoadsIt) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string log = dir.filePath("app.log").toStdString();
  common::initLogger(log);
  auto made = makeModuleLivePlayer();
  ASSERT_TRUE(made.ok()) << made.error()->format();
  VideoPlayer& player = *made.value();
  player.setMedia("stream:live");
  // Only the module's player knows this media is not one of its own, and says so.
  player.setMedia("stream:elsewhere");
  // The logger is closed before the file is read, so that no line is still waiting to be written.
  common::shutdownLogger();
  EXPECT_THAT(common::readWholeFile(log),
              ::testing::HasSubstr("Unknown player media \"stream:elsewhere\""));
}

}  // namespace
}  // namespace lumvane::video_gate
