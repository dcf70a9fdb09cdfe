#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "common/message/shared_bytes.h"

namespace pylox {

// Little-endian reads over received bytes. A read that runs short gives nothing and leaves the
// position where it was.
class BinCursor {
 public:
  explicit BinCursor(common::SharedBytes bytes) noexcept : bytes_(std::move(bytes)) {}

  [[nodiscard]] std::optional<std::uint8_t> u8() noexcept;
  [[nodiscard]] std::optional<std::uint16_t> u16() noexcept;
  [[nodiscard]] std::optional<std::uint32_t> u32() noexcept;

  // The bytes from the position to the end, sharing the underlying buffer.
  [[nodiscard]] common::SharedBytes peekRemaining() const noexcept {
    return bytes_.slice(position_);
  }
  [[nodiscard]] std::size_t position() const noexcept { return position_; }

 private:
  [[nodiscard]] std::optional<std::uint32_t> readLittleEndian(std::size_t width) noexcept;

  common::SharedBytes bytes_;
  std::size_t position_ = 0;
};

}  // namespace pylox
