#include "pylox_transport/src/entities.h"

#include <algorithm>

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

namespace {

constexpr auto kUnitHeaderBytes = static_cast<std::size_t>(kUnitHeaderSize);

// Writes the unit header and then `frame` to `out`, which holds both.
void writeUnit(const Header& header, std::span<const std::uint8_t> frame, std::uint8_t* out) {
  const auto seq = static_cast<std::uint32_t>(header.seq);
  for (std::size_t i = 0; i < 4; ++i) {
    out[i] = static_cast<std::uint8_t>(seq >> (8 * i));
  }
  out[4] = static_cast<std::uint8_t>(header.messageClass);
  std::copy(frame.begin(), frame.end(), out + kUnitHeaderBytes);
}

}  // namespace

common::Result<std::vector<std::uint8_t>> Header::pack(
    const common::ProtocolMessage& message) const {
  auto [frame, error] = message.serialize();
  if (error) {
    return error;
  }
  std::vector<std::uint8_t> unit(kUnitHeaderBytes + frame->size());
  writeUnit(*this, *frame, unit.data());
  return unit;
}

common::SharedBytes Header::packFrame(std::span<const std::uint8_t> frame) const {
  const std::size_t size = kUnitHeaderBytes + frame.size();
  auto owner = std::make_shared_for_overwrite<std::uint8_t[]>(size);
  writeUnit(*this, frame, owner.get());
  const std::span<const std::uint8_t> view(owner.get(), size);
  return common::SharedBytes(std::move(owner), view);
}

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
  const std::uint32_t seq =
      static_cast<std::uint32_t>(view[0]) | (static_cast<std::uint32_t>(view[1]) << 8) |
      (static_cast<std::uint32_t>(view[2]) << 16) | (static_cast<std::uint32_t>(view[3]) << 24);
  const auto payloadAt = offset + static_cast<std::size_t>(kUnitHeaderSize) +
                         static_cast<std::size_t>(common::kMessageFrameHeaderSize);
  return {HeaderWithMessageInfo{
              Header{*messageClass, seq},
              common::MessageInfo(frame.id, static_cast<std::int64_t>(frame.payload.size()),
                                  bytes.slice(payloadAt, frame.payload.size()))},
          kUnitHeaderSize + frame.consumed};
}

}  // namespace pylox
