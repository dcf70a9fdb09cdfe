#include "pylox_transport/src/entities.h"

#include "pylox_transport/src/bincursor.h"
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

HeaderUnpack Header::unpack(const common::SharedBytes& bytes) {
  BinCursor cursor(bytes);
  const auto seq = cursor.u32();
  const auto classValue = cursor.u8();
  if (!seq || !classValue) {
    return {};
  }
  const auto messageClass = messageClassFromValue(*classValue);
  if (!messageClass) {
    return {};
  }
  auto frame = common::MessageInfoParser::parse(cursor.peekRemaining());
  if (!frame.info) {
    return {};
  }
  return {HeaderWithMessageInfo{Header{*messageClass, *seq}, std::move(*frame.info)},
          kUnitHeaderSize + frame.consumed};
}

}  // namespace pylox
