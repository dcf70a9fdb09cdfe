/*
 * Converts registration payloads between raw bytes and values, with sizes and numbers as
 * little-endian u32. Both message decoders end in a helper that accepts a text only if it finishes
 * the payload exactly, so short and overlong input give nothing instead of a partial result. The
 * encoder writes the same sized-text form that the helper reads, and the host and port parser
 * works on text alone.
 */
#include "tools/simdrone/registration_messages.h"

#include <algorithm>
#include <charconv>

namespace simdrone {
namespace {

std::optional<std::uint32_t> readU32(std::span<const std::uint8_t> bytes, std::size_t at) {
  if (bytes.size() < at + 4) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// A u32-sized text at `at` that ends the payload exactly.
std::optional<std::string> readLastText(std::span<const std::uint8_t> bytes, std::size_t at) {
  const auto size = readU32(bytes, at);
  // A successful readU32() proves that at + 4 bytes exist, so the unsigned subtraction cannot
  // wrap.
  if (!size || bytes.size() - at - 4 != *size) {
    return std::nullopt;
  }
  const auto text = bytes.subspan(at + 4);
  return std::string(text.begin(), text.end());
}

}  // namespace

std::optional<OfferMessage> decodeOffer(std::span<const std::uint8_t> payload) {
  const auto station = readU32(payload, 0);
  if (!station || payload.size() < 4 + 16) {
    return std::nullopt;
  }
  // The endpoint's size field follows 4 address bytes and 16 key bytes, hence 20.
  auto endpoint = readLastText(payload, 20);
  if (!endpoint) {
    return std::nullopt;
  }
  OfferMessage offer;
  offer.stationNode = *station;
  std::copy_n(payload.begin() + 4, offer.key.size(), offer.key.begin());
  offer.endpoint = std::move(*endpoint);
  return offer;
}

Bytes encodeRegistrationRequest(std::string_view serial) {
  const auto size = static_cast<std::uint32_t>(serial.size());
  Bytes payload(4 + serial.size());
  for (std::size_t i = 0; i < 4; ++i) {
    payload[i] = static_cast<std::uint8_t>(size >> (8 * i));
  }
  // The serial "AB" becomes 02 00 00 00 41 42.
  std::copy(serial.begin(), serial.end(), payload.begin() + 4);
  return payload;
}

std::optional<std::string> decodeNodeConfig(std::span<const std::uint8_t> payload) {
  return readLastText(payload, 0);
}

std::optional<HostPort> parseHostPort(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) {
    return std::nullopt;
  }
  const std::string_view digits = text.substr(colon + 1);
  unsigned port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // The end check refuses "80x", and an empty port fails in from_chars; 70000 parses but falls to
  // the range check.
  if (error != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535) {
    return std::nullopt;
  }
  return HostPort{std::string(text.substr(0, colon)), static_cast<std::uint16_t>(port)};
}

}  // namespace simdrone
