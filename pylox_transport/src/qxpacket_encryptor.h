#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/errors/error_types.h"
#include "pylox_transport/src/aes_cipher.h"
#include "pylox_transport/src/qxpacket.h"

namespace pylox {

inline constexpr std::size_t kPacketAadSize = 11;

// The packet's src, dst, proto and reserved as they stand in its header: what a seal binds to.
[[nodiscard]] std::array<std::uint8_t, kPacketAadSize> packetAad(const QXPacket& packet);

// The plaintext buffers of one receiver. A buffer is handed out again once no view into the bytes
// opened into it is left, so a steady flow whose listeners keep no views opens without
// allocating. Loop thread only.
class PlaintextPool {
 public:
  // A buffer of `size` bytes that nothing else refers to.
  [[nodiscard]] std::shared_ptr<std::vector<std::uint8_t>> take(std::size_t size);

 private:
  // Views still held by listeners pin their buffers; past this many, one more is not kept.
  static constexpr std::size_t kMaxBuffers = 16;
  // Room for a whole datagram, so a kept buffer never grows.
  static constexpr std::size_t kInitialCapacity = 2048;

  std::vector<std::shared_ptr<std::vector<std::uint8_t>>> buffers_;
};

// Seals and opens packet payloads as nonce, ciphertext and tag, authenticating the packet's
// addresses with them.
class QXPacketEncryptor {
 public:
  explicit QXPacketEncryptor(std::shared_ptr<const AesGcmCipher> cipher) noexcept
      : cipher_(std::move(cipher)) {}

  // A packet whose `encrypted` flag is false is returned unchanged.
  [[nodiscard]] common::Result<QXPacket> encrypt(const QXPacket& packet) const;
  // The plaintext in a new array.
  [[nodiscard]] common::Result<QXPacket> decrypt(const QXPacket& packet) const;
  // As decrypt, the plaintext in a buffer of `pool`.
  [[nodiscard]] common::Result<QXPacket> decryptInto(const QXPacket& packet,
                                                     PlaintextPool& pool) const;

 private:
  template <typename MakeBuffer>
  [[nodiscard]] common::Result<QXPacket> openWith(const QXPacket& packet,
                                                  MakeBuffer makeBuffer) const;

  std::shared_ptr<const AesGcmCipher> cipher_;
};

}  // namespace pylox
