/*
 * Seals and opens byte strings with AES-GCM under one key held for the object's lifetime. Sealing
 * draws a random nonce, then encrypts into a single buffer laid out as nonce, ciphertext and tag;
 * opening cuts the same layout apart and checks the tag. The AAD is authenticated but not carried
 * in the output, so the opener has to supply identical bytes. Failures come back as an error when
 * sealing and as an empty optional when opening.
 */
#include "tools/simdrone/sealer.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace simdrone {
namespace {

using common::InternalError;

struct ContextFree {
  void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

// Takes the key size in bytes. fromHexKey() lets through 16, 24 and 32 only, so the default case
// stands for 32.
const EVP_CIPHER* cipherFor(std::size_t keySize) {
  switch (keySize) {
    case 16:
      return EVP_aes_128_gcm();
    case 24:
      return EVP_aes_192_gcm();
    default:
      return EVP_aes_256_gcm();
  }
}

// Returns 0 to 15 for a digit of either case and -1 for anything else, which the caller tests
// before combining two digits.
int nibble(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

int intSize(std::size_t size) { return static_cast<int>(size); }

}  // namespace

common::Result<Sealer> Sealer::fromHexKey(std::string_view hex) {
  // The accepted lengths are all even, so hex[i + 1] in the loop below stays inside the text.
  if (hex.size() != 32 && hex.size() != 48 && hex.size() != 64) {
    return InternalError::create("key must be 32, 48 or 64 hexadecimal digits");
  }
  Bytes key;
  key.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = nibble(hex[i]);
    const int low = nibble(hex[i + 1]);
    if (high < 0 || low < 0) {
      return InternalError::create("key is not hexadecimal");
    }
    // For example "a7" gives 10 * 16 + 7 = 167.
    key.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return Sealer(std::move(key));
}

common::Result<Bytes> Sealer::seal(std::span<const std::uint8_t> aad,
                                   std::span<const std::uint8_t> plaintext) const {
  std::array<std::uint8_t, kNonceSize> nonce{};
  // GCM loses its protection if a nonce repeats under one key, so a failed random draw stops the
  // seal instead of going on with the zeroed array.
  if (RAND_bytes(nonce.data(), intSize(nonce.size())) != 1) {
    return InternalError::create("RAND_bytes failed");
  }
  return sealWithNonce(aad, plaintext, nonce);
}

common::Result<Bytes> Sealer::sealWithNonce(
    std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
    const std::array<std::uint8_t, kNonceSize>& nonce) const {
  const Context context(EVP_CIPHER_CTX_new());
  // GCM ciphertext is as long as its plaintext: 5 bytes seal to 12 + 5 + 16 = 33.
  Bytes out(kNonceSize + plaintext.size() + kTagSize);
  std::copy(nonce.begin(), nonce.end(), out.begin());
  int written = 0;
  int finalWritten = 0;
  // The chain stops at the first failing step, and its order matters: the AAD goes in first,
  // through a null output pointer, and the tag can be read only after the final call. The second
  // update overwrites the AAD's count in `written`, so the final call's offset counts ciphertext
  // alone.
  const bool ok =
      context &&
      EVP_EncryptInit_ex(context.get(), cipherFor(key_.size()), nullptr, key_.data(),
                         nonce.data()) == 1 &&
      EVP_EncryptUpdate(context.get(), nullptr, &written, aad.data(), intSize(aad.size())) == 1 &&
      EVP_EncryptUpdate(context.get(), out.data() + kNonceSize, &written, plaintext.data(),
                        intSize(plaintext.size())) == 1 &&
      EVP_EncryptFinal_ex(context.get(), out.data() + kNonceSize + written, &finalWritten) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, intSize(kTagSize),
                          out.data() + kNonceSize + plaintext.size()) == 1;
  if (!ok) {
    return InternalError::create("AES-GCM seal failed");
  }
  return out;
}

std::optional<Bytes> Sealer::open(std::span<const std::uint8_t> aad,
                                  std::span<const std::uint8_t> sealed) const {
  // Below 12 + 16 = 28 bytes the subtraction for the ciphertext length would wrap; exactly 28 is a
  // sealed empty plaintext.
  if (sealed.size() < kNonceSize + kTagSize) {
    return std::nullopt;
  }
  const auto nonce = sealed.first(kNonceSize);
  const auto text = sealed.subspan(kNonceSize, sealed.size() - kNonceSize - kTagSize);
  // The control call takes a non-const pointer, so the tag is copied out of the read-only span.
  Bytes tag(sealed.end() - static_cast<std::ptrdiff_t>(kTagSize), sealed.end());
  const Context context(EVP_CIPHER_CTX_new());
  Bytes plaintext(text.size());
  int written = 0;
  int finalWritten = 0;
  // The tag must be set before the final call, which is where it is compared. Until that succeeds
  // the decrypted bytes are unauthenticated, so they are returned only after the whole chain has
  // passed.
  const bool ok =
      context &&
      EVP_DecryptInit_ex(context.get(), cipherFor(key_.size()), nullptr, key_.data(),
                         nonce.data()) == 1 &&
      EVP_DecryptUpdate(context.get(), nullptr, &written, aad.data(), intSize(aad.size())) == 1 &&
      EVP_DecryptUpdate(context.get(), plaintext.data(), &written, text.data(),
                        intSize(text.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, intSize(kTagSize), tag.data()) ==
          1 &&
      EVP_DecryptFinal_ex(context.get(), plaintext.data() + written, &finalWritten) == 1;
  if (!ok) {
    return std::nullopt;
  }
  return plaintext;
}

}  // namespace simdrone
