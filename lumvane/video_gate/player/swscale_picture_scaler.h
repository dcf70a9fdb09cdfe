#pragma once

#include <cstdint>

#include "lumvane/video_gate/player/av_handles.h"
#include "lumvane/video_gate/player/picture.h"

namespace lumvane::video_gate {

// Scales with libswscale, bilinear, reading each picture's colour space and range; the context
// is made again only when the picture's layout or the target's size changes.
class SwscalePictureScaler final : public PictureScaler {
 public:
  bool scale(const Picture& picture, std::uint8_t* pixels, int stride, int width,
             int height) override;

 private:
  struct Setup {
    int sourceWidth = 0;
    int sourceHeight = 0;
    int pixelFormat = -1;
    int colorSpace = 0;
    int colorRange = 0;
    int width = 0;
    int height = 0;

    bool operator==(const Setup&) const = default;
  };

  [[nodiscard]] bool prepare(const Setup& setup);

  Setup setup_;
  SwsContextPtr context_;
};

}  // namespace lumvane::video_gate
