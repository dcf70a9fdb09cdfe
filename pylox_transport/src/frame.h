#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/errors/error_types.h"
#include "common/message/shared_bytes.h"

namespace pylox {

inline constexpr std::size_t kFrameHeaderSize = 3;

// The three bytes that open every datagram of the link.
struct FrameHeader {
  std::uint8_t proto = 0;
  std::uint8_t src = 0;
  std::uint8_t dst = 0;

  // Writes proto, src and dst into the first three bytes of `buffer`.
  [[nodiscard]] common::QxErrorPtr pack(std::span<std::uint8_t> buffer) const;

  friend bool operator==(const FrameHeader&, const FrameHeader&) = default;
};

struct Frame {
  FrameHeader header;
  // The bytes after the frame header, sharing the datagram's buffer.
  common::SharedBytes payload;

  [[nodiscard]] static common::Result<Frame> unpack(const common::SharedBytes& bytes);

  [[nodiscard]] std::string toString() const;
};

// "[1, 2, 3]": bytes as a bracketed list of decimal numbers.
[[nodiscard]] std::string formatByteList(std::span<const std::uint8_t> bytes);

}  // namespace pylox
