// Arbitrary fragments into one stream, handled as the gate handles them. Each record of the input
// is a 32-byte fragment header, a length byte and that many bytes of data.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "common/async/fake_scheduler.h"
#include "common/logger/logger.h"
#include "lumvane/video_gate/camera_state.h"
#include "lumvane/video_gate/frame_completion.h"
#include "lumvane/video_gate/video_stream.h"
#include "pylox_transport/src/aes_cipher.h"

namespace {

using lumvane::video_gate::VideoStream;

void check(bool holds) {
  if (!holds) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    common::initLogger("");
    common::setLoggerLevel(common::LogLevel::severe);
    return true;
  }();
  (void)quiet;
  static const auto cipher =
      pylox::AesGcmCipher::fromHexKey("000102030405060708090a0b0c0d0e0f").value();

  // One stream for all inputs, reset before each to the state it was made in: making its rings
  // anew costs more than most inputs.
  static common::FakeScheduler scheduler;
  static lumvane::video_gate::CameraStateNotifier camera;
  static VideoStream stream(0, cipher, 1);
  stream.resetAll();
  // A picture is cut from the fragments' data, so it cannot hold more than came in.
  const auto subscription = stream.videoData().listen(
      [size](const korvesta::VideoData& picture) { check(picture.payload.size() <= size); });

  const std::span<const std::uint8_t> input(data, size);
  std::size_t at = 0;
  std::int64_t lost = stream.lostFrames();
  while (input.size() - at > 32) {
    const auto decoded = korvesta::StreamFragment::deserialize(input.subspan(at, 32));
    check(decoded.message.has_value());
    const auto& header = *decoded.message;
    const std::size_t length = std::min<std::size_t>(input[at + 32], input.size() - at - 33);
    const auto fragment = input.subspan(at + 33, length);
    at += 33 + length;

    if (lumvane::video_gate::checkFragmentHeader(header, fragment.size())) {
      continue;
    }
    const auto placed = stream.place(header, fragment);
    if (placed.placement == VideoStream::Placement::fragmentTooOld) {
      continue;
    }
    check(stream.fragments().holds(header.fragSeq));
    (void)stream.ackMask(header.fragSeq);
    if (placed.frame != nullptr && placed.frame->receive(header, fragment.size())) {
      lumvane::video_gate::completeFrame(stream, *placed.frame, camera);
    }
    check(stream.lostFrames() >= lost);
    lost = stream.lostFrames();
    check(stream.fragments().count() <= lumvane::video_gate::kFragmentRingCapacity);
    check(stream.frames().count() <= lumvane::video_gate::kFrameRingCapacity);
  }
  scheduler.runUntilIdle();
  return 0;
}
