#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zaddle/buffer_error.h"

namespace zaddle {

// The value of a read, or the error that stopped it; exactly one is present.
template <typename T>
struct [[nodiscard]] ReadResult {
  std::optional<T> value;
  std::optional<BufferError> error;
};

// A little-endian cursor over bytes it does not own. Every integer, whatever its wire width, is
// read as a signed 64-bit value; 64-bit fields of either signedness are read with readInt64.
class BufferReader {
 public:
  explicit BufferReader(std::span<const std::uint8_t> buffer) noexcept : buffer_(buffer) {}

  ReadResult<std::int64_t> readUint8();
  ReadResult<std::int64_t> readInt8();
  ReadResult<std::int64_t> readUint16();
  ReadResult<std::int64_t> readInt16();
  ReadResult<std::int64_t> readUint32();
  ReadResult<std::int64_t> readInt32();
  ReadResult<std::int64_t> readInt64();
  // A binary32 widened to a double.
  ReadResult<double> readFloat32();
  ReadResult<double> readFloat64();
  // A u32 byte count and that many bytes of strict UTF-8.
  ReadResult<std::string> readString();
  // A u32 byte count and a copy of that many bytes.
  ReadResult<std::vector<std::uint8_t>> readBytes();

  // Moves forward by n bytes; refuses to move past the end (or backwards) and then stays put.
  [[nodiscard]] std::optional<BufferError> advance(std::int64_t n);
  [[nodiscard]] std::optional<BufferError> checkRemaining(std::int64_t n) const;

  [[nodiscard]] std::int64_t position() const noexcept { return position_; }
  [[nodiscard]] std::int64_t remaining() const noexcept {
    return static_cast<std::int64_t>(buffer_.size()) - position_;
  }
  // The bytes from the position to the end.
  [[nodiscard]] std::span<const std::uint8_t> rest() const noexcept {
    return buffer_.subspan(static_cast<std::size_t>(position_));
  }

 private:
  template <typename U>
  ReadResult<U> readLittleEndian();
  ReadResult<std::span<const std::uint8_t>> readCounted();

  std::span<const std::uint8_t> buffer_;
  std::int64_t position_ = 0;
};

}  // namespace zaddle
