#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/errors/error_types.h"
#include "pylox_transport/src/aes_cipher.h"
#include "pylox_transport/src/buffer_pool.h"
#include "pylox_transport/src/qxpacket.h"

namespace pylox {

inline constexpr std::size_t kPacketAadSize = 11;

// The packet's src, dst, proto and reserved as they stand in its header: what a seal binds to.
[[nodiscard]] std::array<std::uint8_t, kPacketAadSize> packetAad(const QXPacket& packet);

// Seals and opens packet payloads as nonce, ciphertext and tag, authenticating the packet's
// addresses with them.
class QXPacketEncryptor {
 public:
  explicit QXPacketEncryptor(std::shared_ptr<const AesGcmCipher> cipher) noexcept
      : cipher_(std::move(cipher)) {}

  // A packet whose `encrypted` flag is false is returned unchanged.
  [[nodiscard]] common::Result<QXPacket> encrypt(const QXPacket& packet) const;
  // The whole datagram of `packet`, sealed as encrypt does, into `datagram`, resized to fit:
  // encrypt and then packDatagram without the copy between them, in storage a sender reuses.
  [[nodiscard]] common::QxErrorPtr sealDatagram(const QXPacket& packet,
                                                std::vector<std::uint8_t>& datagram) const;
  // The plaintext in a new array.
  [[nodiscard]] common::Result<QXPacket> decrypt(const QXPacket& packet) const;
  // As decrypt, the plaintext in a buffer of `pool`.
  [[nodiscard]] common::Result<QXPacket> decryptInto(const QXPacket& packet,
                                                     BufferPool& pool) const;

 private:
  // Nonce, ciphertext and tag of the packet's payload into `out`, which holds exactly them.
  [[nodiscard]] common::QxErrorPtr sealInto(const QXPacket& packet,
                                            std::span<std::uint8_t> out) const;
  template <typename MakeBuffer>
  [[nodiscard]] common::Result<QXPacket> openWith(const QXPacket& packet,
                                                  MakeBuffer makeBuffer) const;

  std::shared_ptr<const AesGcmCipher> cipher_;
};

}  // namespace pylox
