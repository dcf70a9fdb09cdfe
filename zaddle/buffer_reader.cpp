/*
 * Reads length-prefixed fields: readCounted gives a view into the buffer, which readString and
 * readBytes copy, readString only after a UTF-8 check.
 */
#include "zaddle/buffer_reader.h"

#include "zaddle/utf8.h"

namespace zaddle {

ReadResult<std::span<const std::uint8_t>> BufferReader::readCounted() {
  auto [count, countError] = readUint32();
  if (countError) {
    return {std::nullopt, std::move(countError)};
  }
  // The count is already consumed, so a body that does not fit leaves the position just after it.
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
  // The cursor has passed the body by now, so bad text leaves it at the next field.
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

}  // namespace zaddle
