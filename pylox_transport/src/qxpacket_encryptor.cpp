/*
 * Seals and opens packet payloads with GCM, leaving packets not marked `encrypted` as they are. A
 * sealed payload is the nonce followed by the cipher's output, which is longer than the plaintext
 * by the tag. `encrypt` and `sealDatagram` both go through `sealInto`, and `decrypt` and
 * `decryptInto` through `openWith`, differing only in where the bytes are put. Both directions
 * derive the additional authenticated data from the packet's header fields, so sender and receiver
 * must agree on them.
 */
#include "pylox_transport/src/qxpacket_encryptor.h"

#include <algorithm>
#include <vector>

namespace pylox {

std::array<std::uint8_t, kPacketAadSize> packetAad(const QXPacket& packet) {
  std::array<std::uint8_t, kPacketAadSize> aad{};
  // The bytes equal the first 11 that `writeHeader` produces. A packet whose addresses, proto or
  // reserved field changed after sealing therefore fails to open.
  for (std::size_t i = 0; i < 4; ++i) {
    aad[i] = static_cast<std::uint8_t>(packet.src >> (8 * i));
    aad[4 + i] = static_cast<std::uint8_t>(packet.dst >> (8 * i));
  }
  aad[8] = packet.proto;
  aad[9] = static_cast<std::uint8_t>(packet.reserved);
  aad[10] = static_cast<std::uint8_t>(packet.reserved >> 8);
  return aad;
}

common::QxErrorPtr QXPacketEncryptor::sealInto(const QXPacket& packet,
                                               std::span<std::uint8_t> out) const {
  // GCM loses all protection when a nonce repeats, so a failing random source fails the seal.
  const auto nonce = out.first<kGcmNonceSize>();
  if (auto error = nextRandomNonce(nonce)) {
    return error;
  }
  const auto aad = packetAad(packet);
  return cipher_->sealInto(packet.payload.span(), nonce, aad, out.subspan(kGcmNonceSize));
}

common::Result<QXPacket> QXPacketEncryptor::encrypt(const QXPacket& packet) const {
  if (!packet.encrypted) {
    return packet;
  }
  std::vector<std::uint8_t> sealed(kGcmNonceSize + packet.payload.size() + kGcmTagSize);
  if (auto error = sealInto(packet, sealed)) {
    return error;
  }
  return QXPacket{packet.src,      packet.dst, packet.proto,
                  packet.reserved, true,       common::SharedBytes(std::move(sealed))};
}

common::QxErrorPtr QXPacketEncryptor::sealDatagram(const QXPacket& packet,
                                                   std::vector<std::uint8_t>& datagram) const {
  if (!packet.encrypted) {
    auto [packed, error] = packDatagram(packet);
    if (error) {
      return error;
    }
    datagram = std::move(*packed);
    return nullptr;
  }
  // Resizing reuses the vector's capacity, so a caller that keeps one vector avoids an allocation
  // per packet. If sealing then fails, the vector already holds headers but no valid datagram, and
  // must not be sent.
  datagram.resize(kDatagramHeaderSize + kGcmNonceSize + packet.payload.size() + kGcmTagSize);
  writeDatagramHeaders(packet, datagram);
  return sealInto(packet, std::span(datagram).subspan(kDatagramHeaderSize));
}

namespace {

PooledBuffer freshBuffer(std::size_t size) {
  auto owner = std::make_shared_for_overwrite<std::uint8_t[]>(size);
  // Taken before `owner` is moved from, after which `owner.get()` would be null.
  const std::span<std::uint8_t> bytes(owner.get(), size);
  return {std::move(owner), bytes};
}

}  // namespace

common::Result<QXPacket> QXPacketEncryptor::decrypt(const QXPacket& packet) const {
  return openWith(packet, [](std::size_t size) { return freshBuffer(size); });
}

common::Result<QXPacket> QXPacketEncryptor::decryptInto(const QXPacket& packet,
                                                        BufferPool& pool) const {
  return openWith(packet, [&pool](std::size_t size) { return pool.take(size); });
}

// `makeBuffer(size)` gives the array the plaintext goes to.
template <typename MakeBuffer>
common::Result<QXPacket> QXPacketEncryptor::openWith(const QXPacket& packet,
                                                     MakeBuffer makeBuffer) const {
  if (!packet.encrypted) {
    return packet;
  }
  const auto payload = packet.payload.span();
  // `subspan` past the end is undefined, so this check has to come before it.
  if (payload.size() < kGcmNonceSize) {
    return common::InternalError::create("wrong packet size");
  }
  const auto sealed = payload.subspan(kGcmNonceSize);
  // A sealed part shorter than its tag is the cipher's to report.
  const std::size_t size = sealed.size() >= kGcmTagSize ? sealed.size() - kGcmTagSize : 0;
  PooledBuffer plaintext = makeBuffer(size);
  const auto aad = packetAad(packet);
  // On an error `plaintext` is dropped here, so bytes that failed authentication never reach the
  // caller.
  if (auto error = cipher_->openInto(sealed, payload.first(kGcmNonceSize), aad, plaintext.bytes)) {
    return error;
  }
  // With `encrypted` now false, opening the result again returns it unchanged.
  return QXPacket{packet.src,      packet.dst, packet.proto,
                  packet.reserved, false,      std::move(plaintext).share()};
}

}  // namespace pylox
