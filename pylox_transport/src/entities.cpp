/*
 * Writes and reads the sequencing header in front of a message frame. Packing puts number and
 * class before the serialised message; unpacking parses one unit at an offset and reports its
 * length, so that a caller can walk units lying back to back.
 */
#include "pylox_transport/src/entities.h"

#include <algorithm>

#include "pylox_transport/src/binwriter.h"

namespace pylox {

std::optional<MessageClass> messageClassFromValue(std::uint8_t value) noexcept {
  switch (value) {
    case 0:
      return MessageClass::data;
    case 1:
      return MessageClass::request;
    case 2:
      return MessageClass::response;
    default:
      return std::nullopt;
  }
}

common::Result<std::vector<std::uint8_t>> Header::pack(
    const common::ProtocolMessage& message) const {
  auto [frame, error] = message.serialize();
  if (error) {
    return error;
  }
  return packFrame(std::move(*frame));
}

std::vector<std::uint8_t> Header::packFrame(std::vector<std::uint8_t> frame) const {
  BinWriter writer;
  writer.u32(static_cast<std::uint64_t>(seq));
  writer.u8(static_cast<std::uint8_t>(messageClass));
  writer.bytes(std::move(frame));
  return std::move(writer).build();
}

// A short header, an unknown class or a frame the parser consumes nothing of gives no unit and 0
// consumed, so a caller must stop there rather than advance.
HeaderUnpack Header::unpack(const common::SharedBytes& bytes, std::size_t offset) {
  // Read from the view: the unit's message takes the only share in the bytes.
  const auto view = bytes.span().subspan(std::min(offset, bytes.size()));
  if (view.size() < static_cast<std::size_t>(kUnitHeaderSize)) {
    return {};
  }
  const auto messageClass = messageClassFromValue(view[4]);
  if (!messageClass) {
    return {};
  }
  const auto frame =
      common::MessageInfoParser::view(view.subspan(static_cast<std::size_t>(kUnitHeaderSize)));
  if (frame.consumed == 0) {
    return {};
  }
  // Assembled unsigned, so a received seq lies between 0 and 4294967295 and is not negative.
  const std::uint32_t seq =
      static_cast<std::uint32_t>(view[0]) | (static_cast<std::uint32_t>(view[1]) << 8) |
      (static_cast<std::uint32_t>(view[2]) << 16) | (static_cast<std::uint32_t>(view[3]) << 24);
  // Counted from the start of `bytes`, not of `view`, because the slice is cut from `bytes`: a
  // unit at 10 has its frame at 15.
  const auto payloadAt = offset + static_cast<std::size_t>(kUnitHeaderSize) +
                         static_cast<std::size_t>(common::kMessageFrameHeaderSize);
  return {HeaderWithMessageInfo{
              Header{*messageClass, seq},
              common::MessageInfo(frame.id, static_cast<std::int64_t>(frame.payload.size()),
                                  bytes.slice(payloadAt, frame.payload.size()))},
          kUnitHeaderSize + frame.consumed};
}

}  // namespace pylox
