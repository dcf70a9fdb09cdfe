#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tools/simdrone/wire.h"

namespace simdrone {

// The drone's side of the three registration messages, written from their layouts alone.
inline constexpr std::uint8_t kOfferId = 52;
inline constexpr std::uint8_t kRegistrationRequestId = 53;
inline constexpr std::uint8_t kNodeConfigId = 54;
// The destination of every offer.
inline constexpr std::uint32_t kRegistrationAddress = 0xFFFFFFFF;

// The station's offer: u32 station address, the 16 key bytes, the endpoint as a u32-sized text.
struct OfferMessage {
  std::uint32_t stationNode = 0;
  std::array<std::uint8_t, 16> key{};
  std::string endpoint;
};

// Nothing when the payload is short or has bytes left over.
[[nodiscard]] std::optional<OfferMessage> decodeOffer(std::span<const std::uint8_t> payload);
// The serial as a u32-sized text.
[[nodiscard]] Bytes encodeRegistrationRequest(std::string_view serial);
// The JSON text of a node configuration; nothing when the payload is short or too long.
[[nodiscard]] std::optional<std::string> decodeNodeConfig(std::span<const std::uint8_t> payload);

// "host:port" split at its last colon; nothing without a port of 1 to 65535.
struct HostPort {
  std::string host;
  std::uint16_t port = 0;
};
[[nodiscard]] std::optional<HostPort> parseHostPort(std::string_view text);

}  // namespace simdrone
