#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/errors/error_types.h"
#include "pylox_transport/src/aes_cipher.h"
#include "pylox_transport/src/qxpacket.h"

namespace pylox {

inline constexpr std::size_t kPacketAadSize = 11;

// The packet's src, dst, proto and reserved as they stand in its header: what a seal binds to.
[[nodiscard]] std::array<std::uint8_t, kPacketAadSize> packetAad(const QXPacket& packet);

// Writable bytes and what keeps them alive.
struct PlaintextBuffer {
  std::shared_ptr<std::uint8_t[]> owner;
  std::span<std::uint8_t> bytes;
};

// The plaintext buffers of one receiver. A buffer is handed out again once no view into the bytes
// opened into it is left, so a steady flow whose listeners keep no views opens without
// allocating. Loop thread only.
class PlaintextPool {
 public:
  // `size` bytes that nothing else refers to.
  [[nodiscard]] PlaintextBuffer take(std::size_t size);

 private:
  // The packets of one burst are all opened before their units are delivered, each pinning its
  // buffer until then; past this many buffers, one more is not kept.
  static constexpr std::size_t kMaxBuffers = 32;
  // Room for a whole datagram, so a kept buffer is rarely too small.
  static constexpr std::size_t kMinCapacity = 2048;

  struct Kept {
    std::shared_ptr<std::uint8_t[]> owner;
    std::size_t capacity = 0;
  };
  std::vector<Kept> kept_;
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
