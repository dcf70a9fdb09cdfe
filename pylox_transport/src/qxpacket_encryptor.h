#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "common/errors/error_types.h"
#include "pylox_transport/src/aes_cipher.h"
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
  [[nodiscard]] common::Result<QXPacket> decrypt(const QXPacket& packet) const;

 private:
  std::shared_ptr<const AesGcmCipher> cipher_;
};

}  // namespace pylox
