#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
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

// Little-endian loads from bytes whose length the caller has checked, widened as the reader
// widens them. Decoders of fixed layouts check once and then load each field directly.
template <typename U>
[[nodiscard]] inline U loadLittleEndian(const std::uint8_t* at) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    U value;
    std::memcpy(&value, at, sizeof(U));
    return value;
  } else {
    U value = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i) {
      value = static_cast<U>(value | (static_cast<U>(at[i]) << (8 * i)));
    }
    return value;
  }
}

[[nodiscard]] inline std::int64_t loadUint8(const std::uint8_t* at) noexcept { return *at; }
[[nodiscard]] inline std::int64_t loadInt8(const std::uint8_t* at) noexcept {
  return static_cast<std::int8_t>(*at);
}
[[nodiscard]] inline std::int64_t loadUint16(const std::uint8_t* at) noexcept {
  return loadLittleEndian<std::uint16_t>(at);
}
[[nodiscard]] inline std::int64_t loadInt16(const std::uint8_t* at) noexcept {
  return static_cast<std::int16_t>(loadLittleEndian<std::uint16_t>(at));
}
[[nodiscard]] inline std::int64_t loadUint32(const std::uint8_t* at) noexcept {
  return loadLittleEndian<std::uint32_t>(at);
}
[[nodiscard]] inline std::int64_t loadInt32(const std::uint8_t* at) noexcept {
  return static_cast<std::int32_t>(loadLittleEndian<std::uint32_t>(at));
}
[[nodiscard]] inline std::int64_t loadInt64(const std::uint8_t* at) noexcept {
  return static_cast<std::int64_t>(loadLittleEndian<std::uint64_t>(at));
}
[[nodiscard]] inline double loadFloat32(const std::uint8_t* at) noexcept {
  return std::bit_cast<float>(loadLittleEndian<std::uint32_t>(at));
}
[[nodiscard]] inline double loadFloat64(const std::uint8_t* at) noexcept {
  return std::bit_cast<double>(loadLittleEndian<std::uint64_t>(at));
}

// A little-endian cursor over bytes it does not own. Every integer, whatever its wire width, is
// read as a signed 64-bit value; 64-bit fields of either signedness are read with readInt64.
class BufferReader {
 public:
  explicit BufferReader(std::span<const std::uint8_t> buffer) noexcept : buffer_(buffer) {}

  ReadResult<std::int64_t> readUint8() { return read<1>(loadUint8); }
  ReadResult<std::int64_t> readInt8() { return read<1>(loadInt8); }
  ReadResult<std::int64_t> readUint16() { return read<2>(loadUint16); }
  ReadResult<std::int64_t> readInt16() { return read<2>(loadInt16); }
  ReadResult<std::int64_t> readUint32() { return read<4>(loadUint32); }
  ReadResult<std::int64_t> readInt32() { return read<4>(loadInt32); }
  ReadResult<std::int64_t> readInt64() { return read<8>(loadInt64); }
  // A binary32 widened to a double.
  ReadResult<double> readFloat32() { return read<4>(loadFloat32); }
  ReadResult<double> readFloat64() { return read<8>(loadFloat64); }
  // A u32 byte count and that many bytes of strict UTF-8.
  ReadResult<std::string> readString();
  // A u32 byte count and a copy of that many bytes.
  ReadResult<std::vector<std::uint8_t>> readBytes();

  // Moves forward by n bytes; refuses to move past the end (or backwards) and then stays put.
  [[nodiscard]] std::optional<BufferError> advance(std::int64_t n) {
    if (auto error = checkRemaining(n)) [[unlikely]] {
      return error;
    }
    position_ += n;
    return std::nullopt;
  }
  [[nodiscard]] std::optional<BufferError> checkRemaining(std::int64_t n) const {
    if (n < 0 || remaining() < n) [[unlikely]] {
      return BufferError::shortBuffer(n, remaining());
    }
    return std::nullopt;
  }

  [[nodiscard]] std::int64_t position() const noexcept { return position_; }
  [[nodiscard]] std::int64_t remaining() const noexcept {
    return static_cast<std::int64_t>(buffer_.size()) - position_;
  }
  // The bytes from the position to the end.
  [[nodiscard]] std::span<const std::uint8_t> rest() const noexcept {
    return buffer_.subspan(static_cast<std::size_t>(position_));
  }

 private:
  template <std::int64_t Width, typename T>
  ReadResult<T> read(T (*load)(const std::uint8_t*) noexcept) {
    if (auto error = checkRemaining(Width)) [[unlikely]] {
      return {std::nullopt, std::move(error)};
    }
    const T value = load(buffer_.data() + position_);
    position_ += Width;
    return {value, std::nullopt};
  }
  ReadResult<std::span<const std::uint8_t>> readCounted();

  std::span<const std::uint8_t> buffer_;
  std::int64_t position_ = 0;
};

}  // namespace zaddle
