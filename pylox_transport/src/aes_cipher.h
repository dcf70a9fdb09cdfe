#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "common/errors/error_types.h"

struct evp_cipher_ctx_st;

namespace pylox {

inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;
// Nonces are cut from blocks of this many drawn from the secure random source at once: one draw
// costs about as much as sealing a packet, whatever its length.
inline constexpr std::size_t kNoncesPerBlock = 341;

// Fills `nonce` with random bytes never handed out before in this process: the next unused bytes
// of this thread's block, which is drawn anew when used up. A failed draw fails this call and
// leaves the block empty, so nothing stale is served.
[[nodiscard]] common::QxErrorPtr nextRandomNonce(std::span<std::uint8_t, kGcmNonceSize> nonce);

// AES-GCM with 12-byte nonces and 16-byte tags; the key length (16, 24 or 32 bytes) selects
// AES-128, -192 or -256. The key is scheduled once into one context per direction; each packet
// sets only its nonce. Not for use from several threads at once.
class AesGcmCipher {
 public:
  [[nodiscard]] static common::Result<std::shared_ptr<const AesGcmCipher>> fromKey(
      std::span<const std::uint8_t> key);
  // Two hexadecimal digits per byte, either case, nothing else.
  [[nodiscard]] static common::Result<std::shared_ptr<const AesGcmCipher>> fromHexKey(
      std::string_view text);

  struct ContextDeleter {
    void operator()(evp_cipher_ctx_st* context) const noexcept;
  };
  using Context = std::unique_ptr<evp_cipher_ctx_st, ContextDeleter>;
  // Lets only fromKey construct, while still allowing std::make_shared.
  class Token {
    explicit Token() = default;
    friend class AesGcmCipher;
  };

  AesGcmCipher(Token, Context sealContext, Context openContext, std::size_t keySize) noexcept;
  ~AesGcmCipher();
  AesGcmCipher(const AesGcmCipher&) = delete;
  AesGcmCipher& operator=(const AesGcmCipher&) = delete;

  [[nodiscard]] std::size_t keySize() const noexcept { return keySize_; }

  // The ciphertext followed by the tag, in a new array.
  [[nodiscard]] common::Result<std::vector<std::uint8_t>> seal(
      std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> nonce,
      std::span<const std::uint8_t> aad) const;
  // Writes the ciphertext and the tag into `out`, which holds exactly plaintext + 16 bytes.
  [[nodiscard]] common::QxErrorPtr sealInto(std::span<const std::uint8_t> plaintext,
                                            std::span<const std::uint8_t> nonce,
                                            std::span<const std::uint8_t> aad,
                                            std::span<std::uint8_t> out) const;
  // `sealed` is the ciphertext followed by its tag; gives the plaintext in a new array.
  [[nodiscard]] common::Result<std::vector<std::uint8_t>> open(
      std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> nonce,
      std::span<const std::uint8_t> aad) const;
  // As open, into `out`, which holds exactly the sealed length less the 16-byte tag; lets a
  // receiver reuse one buffer. `out` is wiped when the tag does not match.
  [[nodiscard]] common::QxErrorPtr openInto(std::span<const std::uint8_t> sealed,
                                            std::span<const std::uint8_t> nonce,
                                            std::span<const std::uint8_t> aad,
                                            std::span<std::uint8_t> out) const;

 private:
  Context sealContext_;
  Context openContext_;
  std::size_t keySize_;
};

}  // namespace pylox
