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

std::shared_ptr<std::vector<std::uint8_t>> PlaintextPool::take(std::size_t size) {
  for (auto& buffer : buffers_) {
    if (buffer.use_count() == 1) {
      buffer->resize(size);
      return buffer;
    }
  }
  auto fresh = std::make_shared<std::vector<std::uint8_t>>();
  fresh->reserve(std::max(size, kInitialCapacity));
  fresh->resize(size);
  if (buffers_.size() < kMaxBuffers) {
    buffers_.push_back(fresh);
  }
  return fresh;
}

common::Result<QXPacket> QXPacketEncryptor::decrypt(const QXPacket& packet) const {
  return openWith(
      packet, [](std::size_t size) { return std::make_shared<std::vector<std::uint8_t>>(size); });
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
  auto plaintext = makeBuffer(size);
  const auto aad = packetAad(packet);
  if (auto error = cipher_->openInto(sealed, payload.first(kGcmNonceSize), aad, *plaintext)) {
    return error;
  }
  const std::span<const std::uint8_t> view(*plaintext);
  return QXPacket{packet.src,      packet.dst, packet.proto,
                  packet.reserved, false,      common::SharedBytes(std::move(plaintext), view)};
}

}  // namespace pylox
