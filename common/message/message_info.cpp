#include "common/message/message_info.h"

#include <utility>

namespace common {

MessageInfo::MessageInfo(int id, std::int64_t size, SharedBytes payload) noexcept
    : id_(id), size_(size), payload_(std::move(payload)) {}

std::string MessageInfo::toString() const {
  return "<MessageInfoV2 id=" + std::to_string(id_) +
         " payloadLength=" + std::to_string(payload_.size()) + " size=" + std::to_string(size_) +
         ">";
}

MessageParse MessageInfoParser::parse(const SharedBytes& bytes) {
  const auto available = static_cast<std::int64_t>(bytes.size());
  if (available < kMessageFrameHeaderSize) {
    return {};
  }
  const std::uint8_t* header = bytes.data();
  const std::int64_t size =
      static_cast<std::int64_t>(header[1]) | (static_cast<std::int64_t>(header[2]) << 8) |
      (static_cast<std::int64_t>(header[3]) << 16) | (static_cast<std::int64_t>(header[4]) << 24);
  // Both sides are 64-bit, so a size near 2^32 cannot wrap past the check.
  if (size > available - kMessageFrameHeaderSize) {
    return {};
  }
  return {MessageInfo(header[0], size,
                      bytes.slice(static_cast<std::size_t>(kMessageFrameHeaderSize),
                                  static_cast<std::size_t>(size))),
          size + kMessageFrameHeaderSize};
}

}  // namespace common
