#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "common/message/shared_bytes.h"

namespace common {

// Length of the frame header: u8 id, u32 little-endian payload size.
inline constexpr std::int64_t kMessageFrameHeaderSize = 5;

// One received frame. The payload is a view into the received bytes, which it keeps alive.
class MessageInfo {
 public:
  MessageInfo(int id, std::int64_t size, SharedBytes payload) noexcept
      : id_(id), size_(size), payload_(std::move(payload)) {}

  [[nodiscard]] int id() const noexcept { return id_; }
  [[nodiscard]] std::int64_t size() const noexcept { return size_; }
  [[nodiscard]] std::span<const std::uint8_t> payload() const noexcept { return payload_.span(); }
  [[nodiscard]] const SharedBytes& payloadBytes() const noexcept { return payload_; }

  [[nodiscard]] std::string toString() const;

 private:
  int id_;
  std::int64_t size_;
  SharedBytes payload_;
};

struct MessageParse {
  std::optional<MessageInfo> info;
  // Bytes the frame takes; 0 when there is no complete frame.
  std::int64_t consumed = 0;
};

// A frame cut from bytes it does not keep alive.
struct MessageFrameView {
  int id = 0;
  std::span<const std::uint8_t> payload;
  // Bytes the frame takes; 0 when there is no complete frame.
  std::int64_t consumed = 0;
};

class MessageInfoParser {
 public:
  MessageInfoParser() = delete;

  // Cuts the frame at the start of `bytes`. Inline: every received unit passes here.
  [[nodiscard]] static MessageParse parse(const SharedBytes& bytes) {
    const MessageFrameView frame = view(bytes.span());
    if (frame.consumed == 0) {
      return {};
    }
    return {MessageInfo(frame.id, static_cast<std::int64_t>(frame.payload.size()),
                        bytes.slice(static_cast<std::size_t>(kMessageFrameHeaderSize),
                                    frame.payload.size())),
            frame.consumed};
  }

  // The same cut as parse, without a share in the bytes, for a reader done with the frame before
  // the bytes go.
  [[nodiscard]] static MessageFrameView view(std::span<const std::uint8_t> bytes) noexcept {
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
    return {header[0],
            bytes.subspan(static_cast<std::size_t>(kMessageFrameHeaderSize),
                          static_cast<std::size_t>(size)),
            size + kMessageFrameHeaderSize};
  }
};

}  // namespace common
