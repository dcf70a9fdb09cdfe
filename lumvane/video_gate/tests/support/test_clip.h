#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/errors/error_types.h"
#include "korvesta/types/video/video.h"

namespace lumvane::video_gate::testing {

// A short synthetic clip the way a drone's encoder sends it: Annex-B, an access-unit delimiter
// before every picture, parameter sets repeated before every key frame.
struct ClipOptions {
  korvesta::VideoFormat format = korvesta::VideoFormat::kH264;
  int width = 320;
  int height = 240;
  int frames = 30;
  int keyInterval = 10;
  bool bFrames = false;
};

struct Clip {
  std::string path;
  std::vector<std::uint8_t> bytes;
  // One picture each, in stream order.
  std::vector<std::vector<std::uint8_t>> accessUnits;
};

// Encodes the clip with the ffmpeg command line into `directory`.
[[nodiscard]] common::Result<Clip> makeClip(const std::string& directory,
                                            const ClipOptions& options);

// Cuts an Annex-B stream before every access-unit delimiter.
[[nodiscard]] std::vector<std::vector<std::uint8_t>> splitAccessUnits(
    std::span<const std::uint8_t> stream, korvesta::VideoFormat format);

// Whether the access unit holds an IDR (H.264) or IRAP (H.265) picture.
[[nodiscard]] bool isKeyFrame(std::span<const std::uint8_t> accessUnit,
                              korvesta::VideoFormat format);

// The MD5 of every decoded picture of the clip (YUV 4:2:0), as `ffmpeg -f framemd5` reports it.
[[nodiscard]] common::Result<std::vector<std::string>> frameMd5s(const std::string& clipPath);

}  // namespace lumvane::video_gate::testing
