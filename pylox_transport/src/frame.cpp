/*
 * Packs and parses the three-byte header that opens a datagram, and renders a frame as text.
 * Unpacking reads the header through a BinCursor and keeps the rest as a view into the same
 * buffer.
 */
#include "pylox_transport/src/frame.h"

#include "pylox_transport/src/bincursor.h"

namespace pylox {

common::QxErrorPtr FrameHeader::pack(std::span<std::uint8_t> buffer) const {
  // A longer buffer is accepted, and its bytes from the fourth on are left alone.
  if (buffer.size() < kFrameHeaderSize) {
    return common::InternalError::create("buffer is too small for frame header");
  }
  buffer[0] = proto;
  buffer[1] = src;
  buffer[2] = dst;
  return nullptr;
}

common::Result<Frame> Frame::unpack(const common::SharedBytes& bytes) {
  // Three bytes alone are a valid frame with an empty payload.
  if (bytes.size() < kFrameHeaderSize) {
    return common::InternalError::create("wrong frame size");
  }
  BinCursor cursor(bytes);
  const auto proto = cursor.u8();
  const auto src = cursor.u8();
  const auto dst = cursor.u8();
  if (!proto || !src || !dst) {
    return common::InternalError::create("failed to unpack frame header");
  }
  return Frame{FrameHeader{*proto, *src, *dst}, cursor.peekRemaining()};
}

std::string Frame::toString() const {
  return "<Frame src=" + std::to_string(header.src) + " dst=" + std::to_string(header.dst) +
         " proto=" + std::to_string(header.proto) + " len=" + std::to_string(payload.size()) +
         " payload=" + formatByteList(payload.span()) + ">";
}

std::string formatByteList(std::span<const std::uint8_t> bytes) {
  std::string text = "[";
  // Enough for the longest text: two brackets, and up to three digits plus a two-character
  // separator per byte.
  text.reserve(2 + bytes.size() * 5);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) {
      text += ", ";
    }
    text += std::to_string(bytes[i]);
  }
  text += ']';
  return text;
}

}  // namespace pylox
