#pragma once

#include <cstdint>
#include <span>

#include "korvesta/types/video/video.h"

namespace lumvane::video_gate {

// Whether decoding can start at this payload: an H.264 IDR or H.265 IRAP picture in an Annex-B
// access unit, a VP8 or VP9 key frame. Any other format is read as H.264.
[[nodiscard]] bool startsDecoding(std::span<const std::uint8_t> payload,
                                  korvesta::VideoFormat format);

}  // namespace lumvane::video_gate
