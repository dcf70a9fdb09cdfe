#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace simdrone {

using Bytes = std::vector<std::uint8_t>;

// The drone's side of the link framing, written from the wire layout alone.
inline constexpr std::uint8_t kFrameProto = 201;
inline constexpr std::uint8_t kFrameSrc = 0;
inline constexpr std::uint8_t kFrameDst = 255;
inline constexpr std::uint8_t kLinkProto = 5;
// Frame header (3) and packet header (12) in front of every payload.
inline constexpr std::size_t kDatagramHeaderSize = 15;
// src, dst, proto and reserved: what the sealing authenticates besides the payload.
inline constexpr std::size_t kAadSize = 11;
// seq (4), class (1), message id (1), payload size (4).
inline constexpr std::size_t kUnitHeaderSize = 10;

enum class UnitClass : std::uint8_t { data = 0, request = 1, response = 2 };

struct Packet {
  std::uint32_t src = 0;
  std::uint32_t dst = 0;
  std::uint8_t proto = kLinkProto;
  std::uint16_t reserved = 0;
  bool encrypted = true;
  Bytes payload;
};

// One message: its id and body.
struct Frame {
  std::uint8_t id = 0;
  Bytes payload;

  friend bool operator==(const Frame&, const Frame&) = default;
};

struct Unit {
  std::uint32_t seq = 0;
  UnitClass unitClass = UnitClass::data;
  Frame frame;
};

// Little-endian fields of `width` bytes. A read is given bytes that the caller checked are there.
void putLe(Bytes& out, std::uint64_t value, int width);
[[nodiscard]] std::uint64_t readLe(std::span<const std::uint8_t> bytes, std::size_t at, int width);

[[nodiscard]] Bytes encodeDatagram(const Packet& packet);
// Nothing for fewer than 15 bytes; the frame header's values are not checked.
[[nodiscard]] std::optional<Packet> decodeDatagram(std::span<const std::uint8_t> datagram);
[[nodiscard]] std::array<std::uint8_t, kAadSize> aadOf(const Packet& packet);

[[nodiscard]] Bytes encodeUnit(std::uint32_t seq, UnitClass unitClass, const Frame& frame);
// The units of one plaintext in order, up to the first that does not parse.
[[nodiscard]] std::vector<Unit> decodeUnits(std::span<const std::uint8_t> plaintext);

}  // namespace simdrone
