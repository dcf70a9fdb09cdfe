/*
 * Sends real datagrams over loopback through a running gate and checks what comes out at both
 * ends. The first test plays the camera: it cuts a clip into fragments, seals and sends them,
 * reads the acknowledgements from its own socket, and compares the delivered data and the player's
 * pictures with the clip. It sends one frame and then waits for its acknowledgements and its
 * picture before sending the next. The second test starts another gate on a port already in use.
 */
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/async/subscription.h"
#include "common/logger/logger.h"
#include "common/testing/spin.h"
#include "lumvane/video_gate/player/live_player.h"
#include "lumvane/video_gate/tests/support/datagram_sealer.h"
#include "lumvane/video_gate/tests/support/fragment_sender.h"
#include "lumvane/video_gate/tests/support/test_clip.h"
#include "lumvane/video_gate/video_controllers/drone_video_controller.h"
#include "lumvane/video_gate/video_gate_service.h"
#include "pylox_transport/src/udp/datagram_socket.h"

namespace lumvane::video_gate {
namespace {

namespace vt = lumvane::video_gate::testing;
using Bytes = std::vector<std::uint8_t>;
using common::NodeAddress;

// Names the stream in the datagram header; nothing is sent to this address, as the sockets use
// 127.0.0.1.
constexpr std::uint32_t kNode = 0x0A000002;
const Bytes kKey(32, 0x5C);

// Real sockets on loopback: the gate on a port the system chooses, the camera on another.
class VideoGateLoopbackTest : public ::testing::Test {
 protected:
  VideoGateLoopbackTest() { common::initLogger(""); }
  ~VideoGateLoopbackTest() override { common::shutdownLogger(); }

  static common::QxErrorPtr start(VideoGateService& gate, std::int64_t port) {
    VideoGateConfig config;
    config.videoGatePort = port;
    auto task = gate.start(config);
    EXPECT_TRUE(task.done());
    // A pending task has no result to take, so it is turned into an error and the caller's check
    // fails too.
    return task.done() ? task.takeResult() : common::InternalError::create("start pending");
  }

  // Declared before the gate, which is built from it and is destroyed first.
  CameraStateNotifier camera_;
  VideoGateService gate_{camera_};
};

// The whole road of a picture: sealed fragments over loopback, acknowledgements back to the
// camera, reassembly, the video controller and the player's picture.
TEST_F(VideoGateLoopbackTest, ClipArrivesWholeAndIsShown) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const auto clip = vt::makeClip(dir.path().toStdString(), vt::ClipOptions{});
  ASSERT_TRUE(clip.ok()) << clip.error()->format();
  const auto& accessUnits = clip.value().accessUnits;
  ASSERT_FALSE(accessUnits.empty());
  const auto expectedPictures = vt::frameMd5s(clip.value().path);
  ASSERT_TRUE(expectedPictures.ok());
  ASSERT_EQ(expectedPictures.value().size(), accessUnits.size());

  LivePlayer* player = nullptr;
  DroneVideoController controller(camera_,
                                  [&player]() -> common::Result<std::unique_ptr<VideoPlayer>> {
                                    auto created = std::make_unique<LivePlayer>();
                                    player = created.get();
                                    return std::unique_ptr<VideoPlayer>(std::move(created));
                                  });
  auto init = controller.init();
  ASSERT_TRUE(common::spinUntil([&] { return init.done(); }));
  ASSERT_EQ(init.result(), nullptr);
  // The player numbers its pictures by the append that carried them.
  std::vector<std::string> shown;
  const common::Subscription showing =
      player->picture().listen([&shown](const PicturePtr& picture) {
        // The index must equal the number of pictures collected so far: after three, only index 3
        // is taken. A picture announced twice is therefore stored once, and a gap stops the list
        // and lets the wait below fail.
        if (picture && picture->index() == static_cast<std::int64_t>(shown.size())) {
          shown.push_back(vt::pictureMd5(picture));
        }
      });

  ASSERT_EQ(gate_.addStream(NodeAddress(kNode), 0, kKey), nullptr);
  ASSERT_EQ(start(gate_, 0), nullptr);
  // Port 0 let the system choose, so the real port has to be asked for before the camera can send.
  const std::uint16_t gatePort = gate_.localPort();
  ASSERT_NE(gatePort, 0);
  auto bound = pylox::bindUdpSocket("127.0.0.1", 0, false);
  ASSERT_TRUE(bound.ok());
  const auto camera = std::move(bound).value();

  std::vector<korvesta::VideoData> delivered;
  // A second listener beside the controller keeps the data as the gate delivered it, for the byte
  // comparison at the end.
  const auto subscription =
      gate_.getVideoStream(NodeAddress(kNode), 0)->listen([&](const korvesta::VideoData& data) {
        delivered.push_back(data);
      });
  auto attach = controller.addDataSource(*gate_.getVideoStream(NodeAddress(kNode), 0));
  ASSERT_TRUE(common::spinUntil([&] { return attach.done(); }));

  auto sealer = vt::DatagramSealer::fromKey(kKey, kNode, 0);
  ASSERT_TRUE(sealer.ok());
  vt::FragmentSender sender;
  std::vector<korvesta::StreamFragmentAck> acks;
  const auto takeAcks = [&] {
    while (auto datagram = camera->receive()) {
      EXPECT_EQ(datagram->data.size(), 25U);
      EXPECT_EQ(datagram->port, gatePort);
      // An acknowledgement is a 5-byte frame header and a 20-byte message, 25 bytes in all;
      // decoding starts after the header.
      auto ack = korvesta::StreamFragmentAck::deserialize(std::span(datagram->data).subspan(5));
      ASSERT_TRUE(ack.message.has_value());
      acks.push_back(*ack.message);
    }
  };

  std::int64_t sentFragments = 0;
  for (std::size_t i = 0; i < accessUnits.size(); ++i) {
    korvesta::VideoData picture;
    picture.timestamp = static_cast<std::int64_t>(i) * 33'333;
    picture.videoFormat = korvesta::VideoFormat::kH264;
    picture.flags =
        korvesta::VideoFlags(vt::isKeyFrame(accessUnits[i], korvesta::VideoFormat::kH264) ? 1 : 0);
    picture.payload = accessUnits[i];
    for (const auto& f : sender.cutFrame(vt::frameMessage(picture), picture.timestamp)) {
      const Bytes datagram = sealer.value().seal(f);
      const auto sent = camera->send(datagram, "127.0.0.1", gatePort);
      ASSERT_TRUE(sent.ok());
      ASSERT_EQ(sent.value(), datagram.size());
      ++sentFragments;
    }
    // One frame at a time keeps both receive buffers far from full and shows every picture.
    ASSERT_TRUE(common::spinUntil([&] {
      // Nothing else reads the camera's socket, so the wait itself has to drain it. For frame i
      // the list must hold i + 1 pictures.
      takeAcks();
      return static_cast<std::int64_t>(acks.size()) >= sentFragments && shown.size() > i;
    })) << "frame "
        << i;
  }
  ASSERT_TRUE(common::spinUntil([&] { return delivered.size() >= accessUnits.size(); }));

  ASSERT_EQ(acks.size(), static_cast<std::size_t>(sentFragments));
  for (std::size_t k = 0; k < acks.size(); ++k) {
    SCOPED_TRACE(k);
    // Every fragment before this one arrived, up to the 32 the mask can show.
    const std::size_t before = std::min<std::size_t>(k, 32);
    // Bit 0 stands for the fragment just before, bit 1 for the one before that. For k = 3 the mask
    // is 0b111; from k = 32 on it stays at 32 ones.
    const std::int64_t mask =
        before == 32 ? std::int64_t{0xFFFFFFFF} : (std::int64_t{1} << before) - 1;
    EXPECT_EQ(acks[k].fragSeq, static_cast<std::int64_t>(k));
    EXPECT_EQ(acks[k].ackMask, mask);
  }
  ASSERT_EQ(delivered.size(), accessUnits.size());
  for (std::size_t i = 0; i < accessUnits.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(delivered[i].payload, accessUnits[i]);
    EXPECT_EQ(delivered[i].flags.has(korvesta::VideoFlags::kVideoFlagsKeyframe),
              vt::isKeyFrame(accessUnits[i], korvesta::VideoFormat::kH264));
  }
  EXPECT_EQ(gate_.getStreamsStats().at(0).lostFrames, 0);

  // Comparing the full lists checks order and count as well as content, since the checksums are in
  // the order of the clip.
  EXPECT_EQ(shown, expectedPictures.value());
  EXPECT_EQ(controller.videoSize().value(), (VideoSize{320, 240}));
  EXPECT_EQ(camera_.value().aspectRatio, 320.0 / 240.0);
  EXPECT_EQ(controller.timestamp().value(), delivered.back().timestamp);
  auto stop = controller.stop();
  ASSERT_TRUE(common::spinUntil([&] { return stop.done(); }));
}

TEST_F(VideoGateLoopbackTest, StartOnAHeldPortFailsWithoutStarting) {
  ASSERT_EQ(start(gate_, 0), nullptr);
  const std::uint16_t held = gate_.localPort();

  CameraStateNotifier otherCamera;
  VideoGateService other(otherCamera);
  ::testing::internal::CaptureStdout();
  // The capture covers just this start, so lines of the first gate's start cannot match.
  const auto error = start(other, held);
  const std::string log = ::testing::internal::GetCapturedStdout();

  ASSERT_NE(error, nullptr);
  EXPECT_NE(error->format().find("Address already in use"), std::string::npos) << error->format();
  EXPECT_NE(log.find("Starting VideoGate..."), std::string::npos) << log;
  // "Starting" does not contain "Started", so the two searches tell an attempt from a success.
  EXPECT_EQ(log.find("Started"), std::string::npos) << log;
  EXPECT_FALSE(other.isStarted());
  EXPECT_EQ(other.config().videoGatePort, held) << "the configuration given is kept";
}

}  // namespace
}  // namespace lumvane::video_gate
