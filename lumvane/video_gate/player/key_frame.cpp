#include "lumvane/video_gate/player/key_frame.h"

#include <cstddef>

namespace lumvane::video_gate {
namespace {

using korvesta::VideoFormat;

// The first byte of every NAL unit's header that follows a start code.
template <typename Visit>
bool anyNalUnit(std::span<const std::uint8_t> stream, Visit visit) {
  for (std::size_t i = 0; i + 3 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      if (visit(stream[i + 3])) {
        return true;
      }
      i += 2;
    }
  }
  return false;
}

// The frame tag's first bit is 0 for a key frame, which carries the start code 9d 01 2a.
bool vp8KeyFrame(std::span<const std::uint8_t> frame) {
  return frame.size() >= 10 && (frame[0] & 0x01) == 0 && frame[3] == 0x9d && frame[4] == 0x01 &&
         frame[5] == 0x2a;
}

// The uncompressed header: frame marker (2), profile (2), a reserved bit in profile 3,
// show_existing_frame, frame_type (0: key frame). A superframe starts with its first frame.
bool vp9KeyFrame(std::span<const std::uint8_t> frame) {
  if (frame.empty()) {
    return false;
  }
  const unsigned bits = frame[0];
  if ((bits >> 6) != 0x2) {
    return false;
  }
  const unsigned profile = ((bits >> 5) & 0x1) | (((bits >> 4) & 0x1) << 1);
  const int showExisting = profile == 3 ? 2 : 3;
  if (((bits >> showExisting) & 0x1) != 0) {
    return false;
  }
  return ((bits >> (showExisting - 1)) & 0x1) == 0;
}

}  // namespace

bool startsDecoding(std::span<const std::uint8_t> payload, VideoFormat format) {
  switch (format) {
    case VideoFormat::kVp8:
      return vp8KeyFrame(payload);
    case VideoFormat::kVp9:
      return vp9KeyFrame(payload);
    case VideoFormat::kH265:
      return anyNalUnit(payload, [](std::uint8_t header) {
        const int type = (header >> 1) & 0x3f;
        return type >= 16 && type <= 21;
      });
    default:
      return anyNalUnit(payload, [](std::uint8_t header) { return (header & 0x1f) == 5; });
  }
}

}  // namespace lumvane::video_gate
