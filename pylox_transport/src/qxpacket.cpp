/*
 * Converts link packets to and from their wire bytes, alone or behind the three-byte frame header
 * of a datagram. Packing and unpacking share one fixed layout: `writeHeader` writes it and
 * `packetAt` reads it, so a change to one needs the same change in the other. Length checks sit in
 * the callers of these two, which index without checking.
 */
#include "pylox_transport/src/qxpacket.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "pylox_transport/src/frame.h"

namespace pylox {
namespace {

constexpr FrameHeader kOutgoingFrameHeader{201, 0, 255};

void putLittleEndian(std::span<std::uint8_t> target, std::size_t offset, std::uint32_t value,
                     std::size_t width) {
  // Shifting makes the result independent of the host's byte order, and bytes above `width` are
  // dropped: 0x1234 with width 2 is written as 34 12. `width` must not exceed 4.
  for (std::size_t i = 0; i < width; ++i) {
    target[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

std::uint32_t loadLittleEndian(const std::uint8_t* at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    // The cast comes before the shift so that a high byte of 0x80 or more does not run into the
    // sign bit of an int.
    value |= static_cast<std::uint32_t>(at[i]) << (8 * i);
  }
  return value;
}

// The packet whose header starts `offset` bytes into `bytes`, which hold the whole header.
QXPacket packetAt(const common::SharedBytes& bytes, std::size_t offset) {
  const std::uint8_t* at = bytes.data() + offset;
  return QXPacket{loadLittleEndian(at, 4),
                  loadLittleEndian(at + 4, 4),
                  at[8],
                  static_cast<std::uint16_t>(loadLittleEndian(at + 9, 2)),
                  at[11] != 0,
                  bytes.slice(offset + kQXPacketHeaderSize)};
}

std::string hex8(std::uint32_t value) {
  // Eight digits and the terminating zero: 0x1f becomes "0000001f".
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

}  // namespace

common::QxErrorPtr QXPacket::pack(std::span<std::uint8_t> target) const {
  // Checked before the first write, so a failure leaves `target` untouched. A longer target is
  // accepted and its tail stays as it was.
  if (target.size() < kQXPacketHeaderSize + payload.size()) {
    return common::InternalError::create("can't pack qxpacket, input buffer is too short");
  }
  writeHeader(target);
  std::copy(payload.span().begin(), payload.span().end(),
            target.begin() + static_cast<std::ptrdiff_t>(kQXPacketHeaderSize));
  return nullptr;
}

void QXPacket::writeHeader(std::span<std::uint8_t> target) const {
  putLittleEndian(target, 0, src, 4);
  putLittleEndian(target, 4, dst, 4);
  putLittleEndian(target, 8, proto, 1);
  putLittleEndian(target, 9, reserved, 2);
  // Written as 0 or 1, while reading takes any nonzero byte as true.
  target[11] = encrypted ? 1 : 0;
}

common::Result<QXPacket> QXPacket::unpack(const common::SharedBytes& bytes) {
  // Exactly 12 bytes pass and give a packet with an empty payload.
  if (bytes.size() < kQXPacketHeaderSize) {
    return common::InternalError::create("wrong packet size");
  }
  return packetAt(bytes, 0);
}

std::string QXPacket::toString() const {
  return "<QXPacket src=0x" + hex8(src) + " dst=0x" + hex8(dst) +
         " proto=" + std::to_string(proto) + " len=" + std::to_string(payload.size()) +
         " payload=" + formatByteList(payload.span()) +
         " encrypted=" + (encrypted ? "true" : "false") + ">";
}

void writeDatagramHeaders(const QXPacket& packet, std::span<std::uint8_t> datagram) {
  datagram[0] = kOutgoingFrameHeader.proto;
  datagram[1] = kOutgoingFrameHeader.src;
  datagram[2] = kOutgoingFrameHeader.dst;
  packet.writeHeader(datagram.subspan(kFrameHeaderSize));
}

common::Result<std::vector<std::uint8_t>> packDatagram(const QXPacket& packet) {
  // Allocating the vector can throw; the caller gets that as an error result instead.
  try {
    std::vector<std::uint8_t> datagram(kDatagramHeaderSize + packet.payload.size());
    writeDatagramHeaders(packet, datagram);
    std::copy(packet.payload.span().begin(), packet.payload.span().end(),
              datagram.begin() + static_cast<std::ptrdiff_t>(kDatagramHeaderSize));
    return datagram;
  } catch (const std::exception& exception) {
    return common::internalErrorFrom(exception);
  }
}

// The same texts as unpacking the frame and then its packet, for one length check.
common::Result<QXPacket> unpackDatagram(const common::SharedBytes& datagram) {
  if (datagram.size() < kFrameHeaderSize) {
    return common::InternalError::create("wrong frame size");
  }
  // A datagram of 2 bytes fails the first check, one of 14 this one, and one of 15 is a packet
  // without payload.
  if (datagram.size() < kDatagramHeaderSize) {
    return common::InternalError::create("wrong packet size");
  }
  return packetAt(datagram, kFrameHeaderSize);
}

}  // namespace pylox
