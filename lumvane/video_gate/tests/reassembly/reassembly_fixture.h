/*
 * Drives one VideoStream without any network: a test builds or cuts fragments, feed() takes them
 * through header check, placement, frame record and completion, and pictures end up in a list.
 * Deliveries are queued on the fake scheduler, so they show only after takeDelivered() has run it.
 * The stream's log goes to a file that takeLogs() reads piecewise. Both calls hand over what is
 * new and forget it, so calling one and ignoring the result clears the slate for the next check.
 */
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/async/fake_scheduler.h"
#include "common/logger/logger.h"
#include "common/testing/log_file.h"
#include "lumvane/video_gate/camera_state.h"
#include "lumvane/video_gate/frame_completion.h"
#include "lumvane/video_gate/tests/support/fragment_sender.h"
#include "lumvane/video_gate/video_stream.h"
#include "pylox_transport/src/aes_cipher.h"

namespace lumvane::video_gate {

using Bytes = std::vector<std::uint8_t>;

// Only timestamp, key flag and payload vary; tests use the timestamp to tell which picture
// arrived.
inline korvesta::VideoData picture(std::int64_t timestamp, bool key, Bytes payload) {
  korvesta::VideoData data;
  data.timestamp = timestamp;
  data.videoFormat = korvesta::VideoFormat::kH264;
  data.flags = korvesta::VideoFlags(key ? 1 : 0);
  data.fov = 60;
  data.degPerPixel = 0.1;
  data.zoom = 1;
  data.payload = std::move(payload);
  return data;
}

// Joins encoded messages into one frame, which may hold several back to back.
inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// The offset matters on the last fragment only, where offset plus data length gives the frame
// size; other fragments can leave it at 0.
inline korvesta::StreamFragment fragmentHeader(std::int64_t fragSeq, std::int64_t frameSeq,
                                               std::int64_t fragIdx, std::int64_t fragsTotal,
                                               std::int64_t offset = 0) {
  korvesta::StreamFragment header;
  header.fragSeq = fragSeq;
  header.frameSeq = frameSeq;
  header.fragIdx = fragIdx;
  header.fragsTotal = fragsTotal;
  header.offset = offset;
  return header;
}

// One stream fed the way the gate feeds it, with its deliveries collected and the log read back.
class ReassemblyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's log.
    logPath_ = ::testing::TempDir() + "reassembly_test_" + std::to_string(::getpid()) + ".log";
    std::filesystem::remove(logPath_);
    // Closes a logger left open by earlier code, so that lines go to this test's file.
    common::shutdownLogger();
    common::initLogger(logPath_);
    common::setLoggerLevel(common::LogLevel::fine);
    subscription_ = stream_.videoData().listen(
        [this](const korvesta::VideoData& data) { delivered_.push_back(data); });
  }
  void TearDown() override {
    // The logger lets go of the file before it is removed.
    common::shutdownLogger();
    std::filesystem::remove(logPath_);
  }

  // When refused is set, the fragment never reached the stream and placement still shows its
  // default, accepted; look at refused first.
  struct Fed {
    common::QxErrorPtr refused;
    VideoStream::Placement placement = VideoStream::Placement::accepted;
    bool completed = false;
  };

  // The gate's order: header check, placement, (acknowledgement), the frame's record, completion.
  Fed feed(const korvesta::StreamFragment& header, std::span<const std::uint8_t> data) {
    Fed fed;
    fed.refused = checkFragmentHeader(header, data.size());
    if (fed.refused) {
      return fed;
    }
    // Placement comes before the frame record, because completion puts the frame together from the
    // fragments the stream holds.
    const auto placed = stream_.place(header, data);
    fed.placement = placed.placement;
    // The frame is null when the stream gives no record for the fragment. receive() returns true
    // just for the fragment that completes the frame, so completeFrame() runs once per frame.
    if (placed.frame != nullptr && placed.frame->receive(header, data.size())) {
      fed.completed = true;
      completeFrame(stream_, *placed.frame, camera_);
    }
    return fed;
  }
  Fed feed(const testing::SentFragment& fragment) { return feed(fragment.header, fragment.data); }
  void feedAll(const std::vector<testing::SentFragment>& fragments) {
    for (const auto& fragment : fragments) {
      feed(fragment);
    }
  }

  // A whole frame of number `frameSeq` through the sender.
  void sendFrame(std::int64_t frameSeq, std::span<const std::uint8_t> bytes) {
    // Sets the frame number alone; fragment numbers run on from the previous frame, so a skipped
    // frame leaves no gap in them.
    sender_.setNextFrameSeq(frameSeq);
    feedAll(sender_.cutFrame(bytes, frameSeq * 1000));
  }
  void sendPicture(std::int64_t frameSeq, bool key, Bytes payload = Bytes(100, 7)) {
    sendFrame(frameSeq, testing::frameMessage(picture(frameSeq, key, std::move(payload))));
  }

  std::vector<korvesta::VideoData> takeDelivered() {
    // Without this the queued deliveries would not have reached delivered_ yet.
    scheduler_.runUntilIdle();
    return std::exchange(delivered_, {});
  }

  // Log text written since the last call.
  std::string takeLogs() { return common::readNewText(logPath_, logRead_); }

  static std::shared_ptr<const pylox::AesGcmCipher> cipher() {
    return pylox::AesGcmCipher::fromHexKey("000102030405060708090a0b0c0d0e0f").value();
  }

  // Declared first, so it is built before the stream and outlives it.
  common::FakeScheduler scheduler_;
  CameraStateNotifier camera_;
  VideoStream stream_{0, cipher(), 0x0A000001};
  testing::FragmentSender sender_{1000};
  std::vector<korvesta::VideoData> delivered_;
  // Declared after stream_ and delivered_, so the listener is dropped before the list it writes
  // to.
  common::Subscription subscription_;
  std::string logPath_;
  std::size_t logRead_ = 0;
};

}  // namespace lumvane::video_gate
