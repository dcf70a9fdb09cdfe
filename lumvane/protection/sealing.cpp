/*
 * Turns a secret into printable text and back with AES-256-GCM through OpenSSL's EVP interface.
 * seal() fills one buffer with a fresh nonce, the ciphertext and the tag, then encodes it behind
 * the prefix; unseal() cuts the same layout apart. The two share the sizes and the order of these
 * parts, so a change to either makes stored texts unreadable.
 */
#include "lumvane/protection/sealing.h"

#ifndef _WIN32

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "lumvane/protection/base64.h"

namespace lumvane {

namespace {

using common::InternalError;
using common::Result;

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newCipherContext() { return {EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free}; }

const unsigned char* bytesOf(std::string_view text) noexcept {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

Result<std::string> seal(const WrappingKey& key, std::string_view prefix, std::string_view plain) {
  // EVP takes lengths as int. Subtracting from the limit, rather than adding to the size, keeps
  // the check itself from overflowing.
  if (plain.size() > static_cast<std::size_t>(INT_MAX) - kNonceSize - kTagSize) {
    return InternalError::create("The text to protect is too long");
  }
  // A 32-byte secret takes 12 + 32 + 16 = 60 bytes.
  std::vector<unsigned char> sealed(kNonceSize + plain.size() + kTagSize);
  if (RAND_bytes(sealed.data(), static_cast<int>(kNonceSize)) != 1) {
    return InternalError::create("No random nonce for key protection");
  }
  const auto context = newCipherContext();
  int length = 0;
  // The order is fixed: the prefix goes in with a null output as additional data, before the plain
  // text, and the tag exists only after the final call. GCM adds no padding, so that call writes
  // nothing where the tag then goes.
  const bool sealedOk =
      context &&
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) ==
          1 &&
      EVP_EncryptUpdate(context.get(), nullptr, &length, bytesOf(prefix),
                        static_cast<int>(prefix.size())) == 1 &&
      EVP_EncryptUpdate(context.get(), sealed.data() + kNonceSize, &length, bytesOf(plain),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(context.get(), sealed.data() + kNonceSize + plain.size(), &length) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          sealed.data() + kNonceSize + plain.size()) == 1;
  if (!sealedOk) {
    return InternalError::create("Key protection failed");
  }
  return std::string(prefix) + toBase64(sealed);
}

Result<std::string> unseal(const WrappingKey& key, std::string_view prefix, std::string_view text) {
  const auto decoded = fromBase64(text.substr(prefix.size()));
  // Keeps the subtraction below from wrapping. An empty secret gives exactly 28 bytes; "AAAA"
  // decodes to 3 and is refused.
  if (!decoded || decoded->size() < kNonceSize + kTagSize) {
    return InternalError::create("A protected key is malformed");
  }
  const unsigned char* const sealed = decoded->data();
  const std::size_t plainSize = decoded->size() - kNonceSize - kTagSize;
  SecretBuffer plain(plainSize);
  // A copy, because the control call takes a pointer to non-const data.
  std::array<unsigned char, kTagSize> tag{};
  std::memcpy(tag.data(), sealed + kNonceSize + plainSize, kTagSize);
  const auto context = newCipherContext();
  int length = 0;
  // The final call compares the tag, so the tag must be set before it, and the bytes in `plain`
  // count for nothing until it succeeds.
  const bool opened =
      context &&
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed) == 1 &&
      EVP_DecryptUpdate(context.get(), nullptr, &length, bytesOf(prefix),
                        static_cast<int>(prefix.size())) == 1 &&
      EVP_DecryptUpdate(context.get(), plain.data(), &length, sealed + kNonceSize,
                        static_cast<int>(plainSize)) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          tag.data()) == 1 &&
      EVP_DecryptFinal_ex(context.get(), plain.data() + plainSize, &length) == 1;
  if (!opened) {
    return InternalError::create(
        "A protected key failed its integrity check (altered, or protected by another user)");
  }
  return std::string(reinterpret_cast<const char*>(plain.data()), plain.size());
}

}  // namespace lumvane

#endif
