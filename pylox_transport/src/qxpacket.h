#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/errors/error_types.h"
#include "common/message/shared_bytes.h"

namespace pylox {

inline constexpr std::size_t kQXPacketHeaderSize = 12;
inline constexpr std::size_t kDatagramHeaderSize = 15;
// The proto byte of all link traffic.
inline constexpr std::uint8_t kLinkProto = 5;

// One packet of the link: its addresses, proto, reserved field and a plain or sealed payload.
struct QXPacket {
  std::uint32_t src = 0;
  std::uint32_t dst = 0;
  std::uint8_t proto = 0;
  std::uint16_t reserved = 0;
  bool encrypted = false;
  // After unpacking, a view into the received datagram.
  common::SharedBytes payload;

  // Writes the 12 header bytes and then the payload into `target`.
  [[nodiscard]] common::QxErrorPtr pack(std::span<std::uint8_t> target) const;
  // Only the 12 header bytes, into the front of `target`, which holds them.
  void writeHeader(std::span<std::uint8_t> target) const;
  [[nodiscard]] static common::Result<QXPacket> unpack(const common::SharedBytes& bytes);

  [[nodiscard]] std::string toString() const;
};

// The frame header 201, 0, 255 and the packet's header into the front of `datagram`, which holds
// both: what precedes the payload of a datagram.
void writeDatagramHeaders(const QXPacket& packet, std::span<std::uint8_t> datagram);
// The whole datagram: the frame header 201, 0, 255 followed by the packet.
[[nodiscard]] common::Result<std::vector<std::uint8_t>> packDatagram(const QXPacket& packet);
// The packet of a received datagram; the frame header's values are not examined.
[[nodiscard]] common::Result<QXPacket> unpackDatagram(const common::SharedBytes& datagram);

}  // namespace pylox
