#include "pylox_transport/src/qxpacket_encryptor.h"

#include <algorithm>
#include <vector>

namespace pylox {

std::array<std::uint8_t, kPacketAadSize> packetAad(const QXPacket& packet) {
  std::array<std::uint8_t, kPacketAadSize> aad{};
  for (std::size_t i = 0; i < 4; ++i) {
    aad[i] = static_cast<std::uint8_t>(packet.src >> (8 * i));
    aad[4 + i] = static_cast<std::uint8_t>(packet.dst >> (8 * i));
  }
  aad[8] = packet.proto;
  aad[9] = static_cast<std::uint8_t>(packet.reserved);
  aad[10] = static_cast<std::uint8_t>(packet.reserved >> 8);
  return aad;
}

common::Result<QXPacket> QXPacketEncryptor::encrypt(const QXPacket& packet) const {
  if (!packet.encrypted) {
    return packet;
  }
  const auto plaintext = packet.payload.span();
  std::vector<std::uint8_t> sealed(kGcmNonceSize + plaintext.size() + kGcmTagSize);
  // GCM loses all protection when a nonce repeats, so a failing random source fails the seal.
  const auto nonce = std::span(sealed).first<kGcmNonceSize>();
  if (auto error = nextRandomNonce(nonce)) {
    return error;
  }
  const auto aad = packetAad(packet);
  if (auto error =
          cipher_->sealInto(plaintext, nonce, aad, std::span(sealed).subspan(kGcmNonceSize))) {
    return error;
  }
  return QXPacket{packet.src,      packet.dst, packet.proto,
                  packet.reserved, true,       common::SharedBytes(std::move(sealed))};
}

namespace {

PlaintextBuffer freshBuffer(std::size_t capacity, std::size_t size) {
  auto owner = std::make_shared_for_overwrite<std::uint8_t[]>(capacity);
  const std::span<std::uint8_t> bytes(owner.get(), size);
  return {std::move(owner), bytes};
}

}  // namespace

PlaintextBuffer PlaintextPool::take(std::size_t size) {
  for (Kept& kept : kept_) {
    if (kept.owner.use_count() == 1) {
      if (kept.capacity < size) {
        kept.owner = std::make_shared_for_overwrite<std::uint8_t[]>(size);
        kept.capacity = size;
      }
      return {kept.owner, std::span(kept.owner.get(), size)};
    }
  }
  const std::size_t capacity = std::max(size, kMinCapacity);
  auto fresh = freshBuffer(capacity, size);
  if (kept_.size() < kMaxBuffers) {
    kept_.push_back(Kept{fresh.owner, capacity});
  }
  return fresh;
}

common::Result<QXPacket> QXPacketEncryptor::decrypt(const QXPacket& packet) const {
  return openWith(packet, [](std::size_t size) { return freshBuffer(size, size); });
}

common::Result<QXPacket> QXPacketEncryptor::decryptInto(const QXPacket& packet,
                                                        PlaintextPool& pool) const {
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
  if (payload.size() < kGcmNonceSize) {
    return common::InternalError::create("wrong packet size");
  }
  const auto sealed = payload.subspan(kGcmNonceSize);
  // A sealed part shorter than its tag is the cipher's to report.
  const std::size_t size = sealed.size() >= kGcmTagSize ? sealed.size() - kGcmTagSize : 0;
  PlaintextBuffer plaintext = makeBuffer(size);
  const auto aad = packetAad(packet);
  if (auto error = cipher_->openInto(sealed, payload.first(kGcmNonceSize), aad, plaintext.bytes)) {
    return error;
  }
  return QXPacket{packet.src,   packet.dst,
                  packet.proto, packet.reserved,
                  false,        common::SharedBytes(std::move(plaintext.owner), plaintext.bytes)};
}

}  // namespace pylox
