#include "pylox_transport/src/qxpacket.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "pylox_transport/src/bincursor.h"
#include "pylox_transport/src/frame.h"

namespace pylox {
namespace {

constexpr FrameHeader kOutgoingFrameHeader{201, 0, 255};

void putLittleEndian(std::span<std::uint8_t> target, std::size_t offset, std::uint32_t value,
                     std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    target[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

std::string hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

}  // namespace

common::QxErrorPtr QXPacket::pack(std::span<std::uint8_t> target) const {
  if (target.size() < kQXPacketHeaderSize + payload.size()) {
    return common::InternalError::create("can't pack qxpacket, input buffer is too short");
  }
  putLittleEndian(target, 0, src, 4);
  putLittleEndian(target, 4, dst, 4);
  putLittleEndian(target, 8, proto, 1);
  putLittleEndian(target, 9, reserved, 2);
  target[11] = encrypted ? 1 : 0;
  std::copy(payload.span().begin(), payload.span().end(),
            target.begin() + static_cast<std::ptrdiff_t>(kQXPacketHeaderSize));
  return nullptr;
}

common::Result<QXPacket> QXPacket::unpack(const common::SharedBytes& bytes) {
  if (bytes.size() < kQXPacketHeaderSize) {
    return common::InternalError::create("wrong packet size");
  }
  BinCursor cursor(bytes);
  const auto src = cursor.u32();
  const auto dst = cursor.u32();
  const auto proto = cursor.u8();
  const auto reserved = cursor.u16();
  const auto encrypted = cursor.u8();
  if (!src || !dst || !proto || !reserved || !encrypted) {
    return common::InternalError::create("failed to unpack qxpacket header");
  }
  return QXPacket{*src, *dst, *proto, *reserved, *encrypted != 0, cursor.peekRemaining()};
}

std::string QXPacket::toString() const {
  return "<QXPacket src=0x" + hex8(src) + " dst=0x" + hex8(dst) +
         " proto=" + std::to_string(proto) + " len=" + std::to_string(payload.size()) +
         " payload=" + formatByteList(payload.span()) +
         " encrypted=" + (encrypted ? "true" : "false") + ">";
}

common::Result<std::vector<std::uint8_t>> packDatagram(const QXPacket& packet) {
  try {
    std::vector<std::uint8_t> datagram(kDatagramHeaderSize + packet.payload.size());
    if (auto error = kOutgoingFrameHeader.pack(datagram)) {
      return error;
    }
    if (auto error = packet.pack(std::span(datagram).subspan(kFrameHeaderSize))) {
      return error;
    }
    return datagram;
  } catch (const std::exception& exception) {
    return common::internalErrorFrom(exception);
  }
}

common::Result<QXPacket> unpackDatagram(const common::SharedBytes& datagram) {
  auto [frame, error] = Frame::unpack(datagram);
  if (error) {
    return error;
  }
  return QXPacket::unpack(frame->payload);
}

}  // namespace pylox
