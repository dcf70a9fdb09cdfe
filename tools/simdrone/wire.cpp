#include "tools/simdrone/wire.h"

#include <algorithm>

namespace simdrone {
namespace {

void put16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFFU));
  out.push_back(static_cast<std::uint8_t>(value >> 8U));
}

void put32(Bytes& out, std::uint32_t value) {
  for (unsigned shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFFU));
  }
}

std::uint32_t get32(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value |= static_cast<std::uint32_t>(bytes[at + i]) << (8U * i);
  }
  return value;
}

}  // namespace

Bytes encodeDatagram(const Packet& packet) {
  Bytes out;
  out.reserve(kDatagramHeaderSize + packet.payload.size());
  out.push_back(kFrameProto);
  out.push_back(kFrameSrc);
  out.push_back(kFrameDst);
  put32(out, packet.src);
  put32(out, packet.dst);
  out.push_back(packet.proto);
  put16(out, packet.reserved);
  out.push_back(packet.encrypted ? 1 : 0);
  out.insert(out.end(), packet.payload.begin(), packet.payload.end());
  return out;
}

std::optional<Packet> decodeDatagram(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < kDatagramHeaderSize) {
    return std::nullopt;
  }
  Packet packet;
  packet.src = get32(datagram, 3);
  packet.dst = get32(datagram, 7);
  packet.proto = datagram[11];
  packet.reserved =
      static_cast<std::uint16_t>(datagram[12] | static_cast<unsigned>(datagram[13]) << 8U);
  packet.encrypted = datagram[14] != 0;
  packet.payload.assign(datagram.begin() + kDatagramHeaderSize, datagram.end());
  return packet;
}

std::array<std::uint8_t, kAadSize> aadOf(const Packet& packet) {
  Bytes aad;
  aad.reserve(kAadSize);
  put32(aad, packet.src);
  put32(aad, packet.dst);
  aad.push_back(packet.proto);
  put16(aad, packet.reserved);
  std::array<std::uint8_t, kAadSize> out{};
  std::copy(aad.begin(), aad.end(), out.begin());
  return out;
}

Bytes encodeUnit(std::uint32_t seq, UnitClass unitClass, const Frame& frame) {
  Bytes out;
  out.reserve(kUnitHeaderSize + frame.payload.size());
  put32(out, seq);
  out.push_back(static_cast<std::uint8_t>(unitClass));
  out.push_back(frame.id);
  put32(out, static_cast<std::uint32_t>(frame.payload.size()));
  out.insert(out.end(), frame.payload.begin(), frame.payload.end());
  return out;
}

std::vector<Unit> decodeUnits(std::span<const std::uint8_t> plaintext) {
  std::vector<Unit> units;
  std::size_t at = 0;
  while (plaintext.size() - at >= kUnitHeaderSize) {
    const std::uint8_t classByte = plaintext[at + 4];
    if (classByte > static_cast<std::uint8_t>(UnitClass::response)) {
      break;
    }
    const std::uint32_t size = get32(plaintext, at + 6);
    // Compared against what is left, so a huge size field cannot overflow the sum.
    if (size > plaintext.size() - at - kUnitHeaderSize) {
      break;
    }
    Unit unit;
    unit.seq = get32(plaintext, at);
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
