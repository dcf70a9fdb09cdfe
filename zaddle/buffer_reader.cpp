#include "zaddle/buffer_reader.h"

#include <bit>

#include "zaddle/utf8.h"

namespace zaddle {

template <typename U>
ReadResult<U> BufferReader::readLittleEndian() {
  constexpr auto width = static_cast<std::int64_t>(sizeof(U));
  if (auto error = checkRemaining(width)) {
    return {std::nullopt, std::move(error)};
  }
  U value = 0;
  const std::uint8_t* at = buffer_.data() + position_;
  for (std::size_t i = 0; i < sizeof(U); ++i) {
    value = static_cast<U>(value | (static_cast<U>(at[i]) << (8 * i)));
  }
  position_ += width;
  return {value, std::nullopt};
}

ReadResult<std::int64_t> BufferReader::readUint8() {
  auto [v, e] = readLittleEndian<std::uint8_t>();
  return {v ? std::optional<std::int64_t>(*v) : std::nullopt, std::move(e)};
}

ReadResult<std::int64_t> BufferReader::readInt8() {
  auto [v, e] = readLittleEndian<std::uint8_t>();
  return {v ? std::optional<std::int64_t>(static_cast<std::int8_t>(*v)) : std::nullopt,
          std::move(e)};
}

ReadResult<std::int64_t> BufferReader::readUint16() {
  auto [v, e] = readLittleEndian<std::uint16_t>();
  return {v ? std::optional<std::int64_t>(*v) : std::nullopt, std::move(e)};
}

ReadResult<std::int64_t> BufferReader::readInt16() {
  auto [v, e] = readLittleEndian<std::uint16_t>();
  return {v ? std::optional<std::int64_t>(static_cast<std::int16_t>(*v)) : std::nullopt,
          std::move(e)};
}

ReadResult<std::int64_t> BufferReader::readUint32() {
  auto [v, e] = readLittleEndian<std::uint32_t>();
  return {v ? std::optional<std::int64_t>(*v) : std::nullopt, std::move(e)};
}

ReadResult<std::int64_t> BufferReader::readInt32() {
  auto [v, e] = readLittleEndian<std::uint32_t>();
  return {v ? std::optional<std::int64_t>(static_cast<std::int32_t>(*v)) : std::nullopt,
          std::move(e)};
}

ReadResult<std::int64_t> BufferReader::readInt64() {
  auto [v, e] = readLittleEndian<std::uint64_t>();
  return {v ? std::optional<std::int64_t>(static_cast<std::int64_t>(*v)) : std::nullopt,
          std::move(e)};
}

ReadResult<double> BufferReader::readFloat32() {
  auto [v, e] = readLittleEndian<std::uint32_t>();
  return {v ? std::optional<double>(std::bit_cast<float>(*v)) : std::nullopt, std::move(e)};
}

ReadResult<double> BufferReader::readFloat64() {
  auto [v, e] = readLittleEndian<std::uint64_t>();
  return {v ? std::optional<double>(std::bit_cast<double>(*v)) : std::nullopt, std::move(e)};
}

ReadResult<std::span<const std::uint8_t>> BufferReader::readCounted() {
  auto [count, countError] = readUint32();
  if (countError) {
    return {std::nullopt, std::move(countError)};
  }
  if (auto error = checkRemaining(*count)) {
    return {std::nullopt, std::move(error)};
  }
  const auto view =
      buffer_.subspan(static_cast<std::size_t>(position_), static_cast<std::size_t>(*count));
  position_ += *count;
  return {view, std::nullopt};
}

ReadResult<std::string> BufferReader::readString() {
  auto [view, error] = readCounted();
  if (error) {
    return {std::nullopt, std::move(error)};
  }
  if (auto reason = utf8Error(*view)) {
    return {std::nullopt, BufferError("Failed to decode UTF-8 string: " + *reason)};
  }
  return {std::string(view->begin(), view->end()), std::nullopt};
}

ReadResult<std::vector<std::uint8_t>> BufferReader::readBytes() {
  auto [view, error] = readCounted();
  if (error) {
    return {std::nullopt, std::move(error)};
  }
  return {std::vector<std::uint8_t>(view->begin(), view->end()), std::nullopt};
}

std::optional<BufferError> BufferReader::advance(std::int64_t n) {
  if (auto error = checkRemaining(n)) {
    return error;
  }
  position_ += n;
  return std::nullopt;
}

std::optional<BufferError> BufferReader::checkRemaining(std::int64_t n) const {
  if (n < 0 || remaining() < n) {
    return BufferError::shortBuffer(n, remaining());
  }
  return std::nullopt;
}

}  // namespace zaddle
