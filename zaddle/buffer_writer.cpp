/*
 * Encodes numbers, text and byte runs into the caller's storage, lowest byte first. Number writes
 * end in writeLittleEndian, which checks the room before it stores or moves, so a failed one
 * changes nothing. Text passes through a UTF-8 repair and then writeBytes, which writes a count
 * and a body in two steps and can fail between them.
 */
#include "zaddle/buffer_writer.h"

#include "zaddle/utf8.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace zaddle {
namespace {

std::span<const std::uint8_t> bytesOf(std::string_view s) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Round to nearest binary32. A double beyond the binary32 range cannot be cast directly; it rounds
// to the largest finite value up to half a unit above it and to infinity from there.
float toFloat32(double x) {
  constexpr double kFloatMax = std::numeric_limits<float>::max();
  // Halfway between the largest float, 0x1.fffffep127, and 2^128; a tie goes to infinity. So 1e39
  // becomes infinity, while 0x1.fffffeffp127 becomes the largest float.
  constexpr double kInfinityFrom = 0x1.ffffffp127;
  if (x > kFloatMax || x < -kFloatMax) {
    const float magnitude = std::abs(x) >= kInfinityFrom ? std::numeric_limits<float>::infinity()
                                                         : std::numeric_limits<float>::max();
    return x < 0 ? -magnitude : magnitude;
  }
  // NaN also arrives here, since both range comparisons are false for it.
  return static_cast<float>(x);
}

}  // namespace

std::optional<BufferError> BufferWriter::writeLittleEndian(std::uint64_t bits, std::int64_t width) {
  if (auto error = checkRemaining(width)) {
    return error;
  }
  std::uint8_t* at = buffer_.data() + position_;
  for (std::int64_t i = 0; i < width; ++i) {
    // Only the lowest width bytes are stored: -1 at width 2 gives FF FF, and 65536 gives 00 00.
    at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  }
  position_ += width;
  return std::nullopt;
}

std::optional<BufferError> BufferWriter::writeUint8(std::int64_t v) {
  return writeLittleEndian(static_cast<std::uint64_t>(v), 1);
}

std::optional<BufferError> BufferWriter::writeUint16(std::int64_t v) {
  return writeLittleEndian(static_cast<std::uint64_t>(v), 2);
}

std::optional<BufferError> BufferWriter::writeInt16(std::int64_t v) {
  return writeLittleEndian(static_cast<std::uint64_t>(v), 2);
}

std::optional<BufferError> BufferWriter::writeUint32(std::int64_t v) {
  return writeLittleEndian(static_cast<std::uint64_t>(v), 4);
}

std::optional<BufferError> BufferWriter::writeInt32(std::int64_t v) {
  return writeLittleEndian(static_cast<std::uint64_t>(v), 4);
}

std::optional<BufferError> BufferWriter::writeUint64(std::int64_t v) {
  return writeLittleEndian(static_cast<std::uint64_t>(v), 8);
}

std::optional<BufferError> BufferWriter::writeInt64(std::int64_t v) {
  return writeLittleEndian(static_cast<std::uint64_t>(v), 8);
}

std::optional<BufferError> BufferWriter::writeFloat32(double x) {
  return writeLittleEndian(std::bit_cast<std::uint32_t>(toFloat32(x)), 4);
}

std::optional<BufferError> BufferWriter::writeFloat64(double x) {
  return writeLittleEndian(std::bit_cast<std::uint64_t>(x), 8);
}

std::int64_t encodedStringSize(std::string_view s) {
  // Counts the repaired text, so a lone byte 0x80 counts as 3.
  return static_cast<std::int64_t>(wellFormedUtf8Size(bytesOf(s)));
}

std::optional<BufferError> BufferWriter::writeString(std::string_view s) {
  const std::span<const std::uint8_t> bytes = bytesOf(s);
  // Readers refuse ill-formed text, so what cannot be encoded goes out as U+FFFD.
  if (utf8Error(bytes)) {
    // Must stay alive through writeBytes, which gets only a view of it.
    const std::string repaired = wellFormedUtf8(bytes);
    return writeBytes(bytesOf(repaired));
  }
  return writeBytes(bytes);
}

std::optional<BufferError> BufferWriter::writeBytes(std::span<const std::uint8_t> b) {
  const auto count = static_cast<std::int64_t>(b.size());
  // writeUint32 would keep the low 32 bits, turning a count of 2^32 into 0.
  if (count > std::numeric_limits<std::uint32_t>::max()) {
    return BufferError("Need a count below 2^32 but have " + std::to_string(count) + " bytes");
  }
  if (auto error = writeUint32(count)) {
    return error;
  }
  // On failure here the count stays written and the position stays after it.
  if (auto error = checkRemaining(count)) {
    return error;
  }
  // An empty span may hold a null pointer, which memcpy must not be given.
  if (count > 0) {
    std::memcpy(buffer_.data() + position_, b.data(), b.size());
  }
  position_ += count;
  return std::nullopt;
}

std::optional<BufferError> BufferWriter::checkRemaining(std::int64_t n) const {
  if (n < 0 || remaining() < n) {
    return BufferError::shortOutput(n, remaining());
  }
  return std::nullopt;
}

}  // namespace zaddle
