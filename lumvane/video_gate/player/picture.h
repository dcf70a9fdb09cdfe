#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

namespace lumvane::video_gate {

// Where a picture's pixels lie, in the decoder library's own terms (its pixel format, colour
// space and colour range numbers), so that a scaler of that library reads them as they are.
struct PictureLayout {
  int width = 0;
  int height = 0;
  int pixelFormat = -1;
  int colorSpace = 2;  // unspecified
  int colorRange = 0;  // unspecified
  std::array<const std::uint8_t*, 4> planes{};
  std::array<int, 4> strides{};
};

// A decoded picture, shared by the player and the views that show it and never changed once
// made. Its pixels stay where the decoder put them, kept alive by `pixels`.
class Picture {
 public:
  Picture(const PictureLayout& layout, std::int64_t index, std::shared_ptr<const void> pixels)
      : layout_(layout), index_(index), pixels_(std::move(pixels)) {}

  [[nodiscard]] const PictureLayout& layout() const noexcept { return layout_; }
  [[nodiscard]] int width() const noexcept { return layout_.width; }
  [[nodiscard]] int height() const noexcept { return layout_.height; }
  // The append() that carried it, counted from 0 since the decoder opened; lets a viewer measure
  // lag in pictures.
  [[nodiscard]] std::int64_t index() const noexcept { return index_; }

 private:
  PictureLayout layout_;
  std::int64_t index_;
  std::shared_ptr<const void> pixels_;
};

using PicturePtr = std::shared_ptr<const Picture>;

// Turns pictures into pixels the screen takes as they are: 32 bits each, 0xffRRGGBB in the
// machine's byte order (a QImage's RGB32). Keeps what it prepared for one size and layout until
// a picture or target of another comes; one caller, any thread.
class PictureScaler {
 public:
  virtual ~PictureScaler() = default;

  // Writes `picture` scaled to `width` x `height` into `pixels`, `stride` bytes a row; false
  // when it cannot, the pixels then undefined.
  virtual bool scale(const Picture& picture, std::uint8_t* pixels, int stride, int width,
                     int height) = 0;
};

}  // namespace lumvane::video_gate
