#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/errors/error_types.h"
#include "tools/simdrone/wire.h"

namespace simdrone {

inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

// AES-GCM sealing of a packet payload straight through OpenSSL EVP: nonce, ciphertext, tag.
class Sealer {
 public:
  // 32, 48 or 64 hexadecimal digits (AES-128, -192, -256).
  [[nodiscard]] static common::Result<Sealer> fromHexKey(std::string_view hex);

  // A fresh random nonce for every call.
  [[nodiscard]] common::Result<Bytes> seal(std::span<const std::uint8_t> aad,
                                           std::span<const std::uint8_t> plaintext) const;
  [[nodiscard]] common::Result<Bytes> sealWithNonce(
      std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
      const std::array<std::uint8_t, kNonceSize>& nonce) const;
  // Nothing when the payload is too short or does not authenticate.
  [[nodiscard]] std::optional<Bytes> open(std::span<const std::uint8_t> aad,
                                          std::span<const std::uint8_t> sealed) const;

 private:
  explicit Sealer(Bytes key) : key_(std::move(key)) {}

  Bytes key_;
};

}  // namespace simdrone
