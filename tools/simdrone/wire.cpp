/*
 * Turns packets and message units into little-endian bytes and back. Encoders append fields
 * through putLe, and decoders pick them out with readLe at matching fixed offsets. Since readLe
 * checks no bounds, each decoder tests the length before it reads.
 */
#include "tools/simdrone/wire.h"

#include <algorithm>

namespace simdrone {
// Lowest byte first: 0x1234 with width 2 appends 34 12. Bits above the width are dropped silently.
void putLe(Bytes& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

std::uint64_t readLe(std::span<const std::uint8_t> bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) {
    // Widening before the shift matters: a byte promotes to int, which cannot be shifted by up to
    // 56 bits.
    value |= static_cast<std::uint64_t>(bytes[at + static_cast<std::size_t>(i)]) << (8 * i);
  }
  return value;
}

Bytes encodeDatagram(const Packet& packet) {
  Bytes out;
  out.reserve(kDatagramHeaderSize + packet.payload.size());
  out.push_back(kFrameProto);
  out.push_back(kFrameSrc);
  out.push_back(kFrameDst);
  putLe(out, packet.src, 4);
  putLe(out, packet.dst, 4);
  out.push_back(packet.proto);
  putLe(out, packet.reserved, 2);
  out.push_back(packet.encrypted ? 1 : 0);
  out.insert(out.end(), packet.payload.begin(), packet.payload.end());
  return out;
}

std::optional<Packet> decodeDatagram(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < kDatagramHeaderSize) {
    return std::nullopt;
  }
  Packet packet;
  // Offsets start at 3, past the frame header: src 3, dst 7, proto 11, reserved 12, encrypted flag
  // 14.
  packet.src = static_cast<std::uint32_t>(readLe(datagram, 3, 4));
  packet.dst = static_cast<std::uint32_t>(readLe(datagram, 7, 4));
  packet.proto = datagram[11];
  packet.reserved =
      static_cast<std::uint16_t>(datagram[12] | static_cast<unsigned>(datagram[13]) << 8U);
  packet.encrypted = datagram[14] != 0;
  packet.payload.assign(datagram.begin() + kDatagramHeaderSize, datagram.end());
  return packet;
}

// Field order and widths match encodeDatagram. The encrypted flag is left out, and 4 + 4 + 1 + 2
// bytes fill the array exactly; another field needs a larger kAadSize, or the copy would run past
// the end.
std::array<std::uint8_t, kAadSize> aadOf(const Packet& packet) {
  Bytes aad;
  aad.reserve(kAadSize);
  putLe(aad, packet.src, 4);
  putLe(aad, packet.dst, 4);
  aad.push_back(packet.proto);
  putLe(aad, packet.reserved, 2);
  std::array<std::uint8_t, kAadSize> out{};
  std::copy(aad.begin(), aad.end(), out.begin());
  return out;
}

Bytes encodeUnit(std::uint32_t seq, UnitClass unitClass, const Frame& frame) {
  Bytes out;
  out.reserve(kUnitHeaderSize + frame.payload.size());
  putLe(out, seq, 4);
  out.push_back(static_cast<std::uint8_t>(unitClass));
  out.push_back(frame.id);
  putLe(out, static_cast<std::uint32_t>(frame.payload.size()), 4);
  out.insert(out.end(), frame.payload.begin(), frame.payload.end());
  return out;
}

std::vector<Unit> decodeUnits(std::span<const std::uint8_t> plaintext) {
  std::vector<Unit> units;
  std::size_t at = 0;
  // The size check below keeps `at` within the plaintext, so this subtraction cannot wrap. A tail
  // shorter than a header ends the loop, and even a unit with an empty payload advances by 10
  // bytes.
  while (plaintext.size() - at >= kUnitHeaderSize) {
    const std::uint8_t classByte = plaintext[at + 4];
    if (classByte > static_cast<std::uint8_t>(UnitClass::response)) {
      break;
    }
    const std::uint32_t size = static_cast<std::uint32_t>(readLe(plaintext, at + 6, 4));
    // Compared against what is left, so a huge size field cannot overflow the sum.
    if (size > plaintext.size() - at - kUnitHeaderSize) {
      break;
    }
    Unit unit;
    unit.seq = static_cast<std::uint32_t>(readLe(plaintext, at, 4));
    unit.unitClass = static_cast<UnitClass>(classByte);
    unit.frame.id = plaintext[at + 5];
    const auto body = plaintext.subspan(at + kUnitHeaderSize, size);
    unit.frame.payload.assign(body.begin(), body.end());
    units.push_back(std::move(unit));
    at += kUnitHeaderSize + size;
  }
  return units;
}

}  // namespace simdrone
