#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "zaddle/buffer_error.h"

namespace zaddle {

// A little-endian cursor writing into storage the caller owns. Integers keep their low bits only.
// There is no signed 8-bit write: writeUint8 of the low byte serves.
class BufferWriter {
 public:
  explicit BufferWriter(std::span<std::uint8_t> buffer) noexcept : buffer_(buffer) {}

  [[nodiscard]] std::optional<BufferError> writeUint8(std::int64_t v);
  [[nodiscard]] std::optional<BufferError> writeUint16(std::int64_t v);
  [[nodiscard]] std::optional<BufferError> writeInt16(std::int64_t v);
  [[nodiscard]] std::optional<BufferError> writeUint32(std::int64_t v);
  [[nodiscard]] std::optional<BufferError> writeInt32(std::int64_t v);
  [[nodiscard]] std::optional<BufferError> writeUint64(std::int64_t v);
  [[nodiscard]] std::optional<BufferError> writeInt64(std::int64_t v);
  // The nearest binary32 of x.
  [[nodiscard]] std::optional<BufferError> writeFloat32(double x);
  [[nodiscard]] std::optional<BufferError> writeFloat64(double x);
  // A u32 byte count, then the text's UTF-8 with each ill-formed part replaced by U+FFFD (the
  // size is encodedStringSize(s)).
  [[nodiscard]] std::optional<BufferError> writeString(std::string_view s);
  [[nodiscard]] std::optional<BufferError> writeBytes(std::span<const std::uint8_t> b);

  [[nodiscard]] std::optional<BufferError> checkRemaining(std::int64_t n) const;

  [[nodiscard]] std::int64_t position() const noexcept { return position_; }
  [[nodiscard]] std::int64_t remaining() const noexcept {
    return static_cast<std::int64_t>(buffer_.size()) - position_;
  }

 private:
  std::optional<BufferError> writeLittleEndian(std::uint64_t bits, std::int64_t width);

  std::span<std::uint8_t> buffer_;
  std::int64_t position_ = 0;
};

// The bytes writeString(s) puts after the count.
[[nodiscard]] std::int64_t encodedStringSize(std::string_view s);

}  // namespace zaddle
