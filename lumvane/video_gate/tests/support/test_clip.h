#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/errors/error_types.h"
#include "korvesta/types/video/video.h"
#include "lumvane/video_gate/player/picture.h"

namespace lumvane::video_gate::testing {

// A short synthetic clip the way a drone's encoder sends it: H.264 and H.265 in Annex-B with an
// access-unit delimiter before every picture and parameter sets repeated before every key frame;
// VP8 and VP9 in an IVF file, one picture per frame.
struct ClipOptions {
  korvesta::VideoFormat format = korvesta::VideoFormat::kH264;
  int width = 320;
  int height = 240;
  int frames = 30;
  int keyInterval = 10;
  bool bFrames = false;
  // The pictures as a lavfi graph; empty for ffmpeg's test pattern at the clip's size.
  std::string source{};
  // How they are encoded: "yuvj420p" spans the full range; "bt709" uses (and says so) the HD
  // colour matrix, empty the default one.
  std::string pixelFormat = "yuv420p";
  std::string colorMatrix{};
};

struct Clip {
  std::string path;
  std::vector<std::uint8_t> bytes;
  // One picture each, in stream order.
  std::vector<std::vector<std::uint8_t>> accessUnits;
};

// Encodes the clip with the ffmpeg command line into `directory`; `accessUnits` holds its pictures.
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

// The same sum over a shown picture's planes without their padding; empty unless YUV 4:2:0.
[[nodiscard]] std::string pictureMd5(const Picture& picture);
[[nodiscard]] std::string pictureMd5(const PicturePtr& picture);

}  // namespace lumvane::video_gate::testing
