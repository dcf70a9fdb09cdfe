#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "zaddle/buffer_reader.h"

// Steps that every generated decoder repeats.
namespace zaddle {

// Moves a read value into `out`, or its error into `error`; false on error.
template <typename T, typename U>
[[nodiscard]] bool take(ReadResult<T> result, U& out, std::optional<BufferError>& error) {
  if (result.error) {
    error = std::move(result.error);
    return false;
  }
  out = U(std::move(*result.value));
  return true;
}

// Decodes a nested record at the reader's position and moves past it by the record's own size.
template <typename R>
[[nodiscard]] bool takeRecord(BufferReader& reader, R& out, std::optional<BufferError>& error) {
  auto status = R::deserializeInto(reader.rest(), out);
  if (status.error) {
    error = std::move(status.error);
    return false;
  }
  if (auto advanceError = reader.advance(out.serializedSize())) {
    error = std::move(advanceError);
    return false;
  }
  return true;
}

// Room to reserve for a list read off the wire: its count, but never more items of at least
// `itemSize` bytes than the unread input can still hold.
[[nodiscard]] inline std::size_t presentCount(std::int64_t count, std::int64_t remaining,
                                              std::int64_t itemSize) noexcept {
  const std::int64_t fit = itemSize > 0 ? remaining / itemSize : 0;
  return static_cast<std::size_t>(std::max<std::int64_t>(0, std::min(count, fit)));
}

template <typename R>
[[nodiscard]] std::int64_t sizeOfAll(const std::vector<R>& records) {
  std::int64_t size = 0;
  for (const auto& record : records) {
    size += record.serializedSize();
  }
  return size;
}

}  // namespace zaddle
