/*
 * Decodes little-endian integers from the front of a shared byte buffer. The three public reads go
 * through readLittleEndian, which checks the length first and advances the position only on
 * success.
 */
#include "pylox_transport/src/bincursor.h"

namespace pylox {

std::optional<std::uint8_t> BinCursor::u8() noexcept {
  const auto value = readLittleEndian(1);
  if (!value) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(*value);
}

std::optional<std::uint16_t> BinCursor::u16() noexcept {
  const auto value = readLittleEndian(2);
  if (!value) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(*value);
}

std::optional<std::uint32_t> BinCursor::u32() noexcept { return readLittleEndian(4); }

std::optional<std::uint32_t> BinCursor::readLittleEndian(std::size_t width) noexcept {
  // Cannot wrap below zero: the position moves only by widths that passed this check.
  if (bytes_.size() - position_ < width) {
    return std::nullopt;
  }
  const std::uint8_t* at = bytes_.data() + position_;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value |= static_cast<std::uint32_t>(at[i]) << (8 * i);
  }
  position_ += width;
  return value;
}

}  // namespace pylox
