/*
 * Seals and opens messages with AES-GCM through OpenSSL and hands out random nonces for them.
 * fromKey prepares one context per direction with cipher, nonce length and key; sealInto and
 * openInto then set only a fresh nonce, feed additional data before the message, and finish with
 * the tag, which sits directly behind the ciphertext. Both methods are const yet change their
 * context, so two calls in the same direction on one cipher must not overlap. Nonces come from a
 * block of random bytes kept per thread, so drawing one takes no lock.
 */
#include "pylox_transport/src/aes_cipher.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <climits>
#include <mutex>
#include <optional>
#include <string>

namespace pylox {
namespace {

// The error of a failed library call: the library's first queued reason, else `fallback`. The
// queue is emptied so that a later failure does not report a stale reason.
common::QxErrorPtr libraryFailure(
    const char* fallback, common::SourceLocation location = common::SourceLocation::current()) {
  // Takes the oldest entry off the queue; 0 means the queue was empty. The reason lookup can also
  // return null for a code without text, hence the second test for the fallback.
  const unsigned long code = ERR_get_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  return common::InternalError::create(reason != nullptr ? reason : fallback, location);
}

// Key sizes are in bytes, so 16 selects the 128-bit cipher. Null marks a size AES does not have,
// and fromKey turns it into an error.
const char* cipherName(std::size_t keySize) {
  switch (keySize) {
    case 16:
      return "AES-128-GCM";
    case 24:
      return "AES-192-GCM";
    case 32:
      return "AES-256-GCM";
    default:
      return nullptr;
  }
}

std::optional<std::uint8_t> hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return static_cast<std::uint8_t>(c - '0');
  }
  if (c >= 'a' && c <= 'f') {
    return static_cast<std::uint8_t>(c - 'a' + 10);
  }
  if (c >= 'A' && c <= 'F') {
    return static_cast<std::uint8_t>(c - 'A' + 10);
  }
  return std::nullopt;
}

// The texts never quote the input: it is a key.
common::Result<std::vector<std::uint8_t>> decodeHex(std::string_view text) {
  // An even length also guarantees that text[i + 1] below stays in range.
  if (text.size() % 2 != 0) {
    return common::InternalError::create("Invalid hexadecimal text: odd number of digits");
  }
  std::vector<std::uint8_t> bytes(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const auto high = hexDigit(text[i]);
    const auto low = hexDigit(text[i + 1]);
    if (!high || !low) {
      // The bytes decoded so far are part of a key, so they are wiped before the buffer is freed.
      OPENSSL_cleanse(bytes.data(), bytes.size());
      // If the high digit was valid, the low one is at fault: "1g" reports offset 1, "g1" offset
      // 0.
      const std::size_t offset = high ? i + 1 : i;
      return common::InternalError::create("Invalid hexadecimal text: character at offset " +
                                           std::to_string(offset) + " is not a hexadecimal digit");
    }
    // The first digit is the upper half of the byte: "a7" gives (10 << 4) | 7 = 167.
    bytes[i / 2] = static_cast<std::uint8_t>((*high << 4) | *low);
  }
  return bytes;
}

// OpenSSL takes these lengths as int, so a larger size would change its value in the cast.
bool fitsInt(std::size_t size) { return size <= static_cast<std::size_t>(INT_MAX); }

struct NonceBlock {
  std::array<std::uint8_t, kNoncesPerBlock * kGcmNonceSize> bytes{};
  // Starts at the end, which means used up, so a thread's first request fills the block.
  std::size_t next = bytes.size();
};

thread_local NonceBlock nonceBlock;

// A forked child would otherwise hand out the same nonces as its parent; only the forking thread
// lives on in the child, so emptying its block is enough.
void emptyNonceBlock() { nonceBlock.next = nonceBlock.bytes.size(); }

}  // namespace

common::QxErrorPtr nextRandomNonce(std::span<std::uint8_t, kGcmNonceSize> nonce) {
  static std::once_flag forkHandler;
  // Registered once per process, since each pthread_atfork call would add another handler. Only
  // the child handler is set; the parent goes on with its block.
  std::call_once(forkHandler, [] { pthread_atfork(nullptr, nullptr, emptyNonceBlock); });
  NonceBlock& block = nonceBlock;
  // Equality is enough: the block is a whole number of nonces long and next moves by one nonce at
  // a time.
  if (block.next == block.bytes.size()) {
    if (RAND_bytes(block.bytes.data(), static_cast<int>(block.bytes.size())) != 1) {
      ERR_clear_error();
      return common::InternalError::create("Secure random source failed");
    }
    // Moved only after the fill succeeded. On failure next stays at the end, so no nonce comes
    // from a failed fill and the next call tries again.
    block.next = 0;
  }
  const auto from = block.bytes.begin() + static_cast<std::ptrdiff_t>(block.next);
  std::copy(from, from + static_cast<std::ptrdiff_t>(kGcmNonceSize), nonce.begin());
  block.next += kGcmNonceSize;
  return nullptr;
}

void AesGcmCipher::ContextDeleter::operator()(evp_cipher_ctx_st* context) const noexcept {
  // Also wipes the key material the context holds.
  EVP_CIPHER_CTX_free(context);
}

AesGcmCipher::AesGcmCipher(Token, Context sealContext, Context openContext,
                           std::size_t keySize) noexcept
    : sealContext_(std::move(sealContext)),
      openContext_(std::move(openContext)),
      keySize_(keySize) {}

AesGcmCipher::~AesGcmCipher() = default;

common::Result<std::shared_ptr<const AesGcmCipher>> AesGcmCipher::fromKey(
    std::span<const std::uint8_t> key) {
  const char* name = cipherName(key.size());
  if (name == nullptr) {
    return common::InternalError::create("Invalid AES key length");
  }
  // The fetched cipher is reference counted; the contexts take references of their own, so this
  // one may go at the end of the function.
  const std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(
      EVP_CIPHER_fetch(nullptr, name, nullptr), &EVP_CIPHER_free);
  if (!cipher) {
    return libraryFailure("AES-GCM is not available");
  }
  const auto makeContext = [&](bool forSealing) -> Context {
    Context context(EVP_CIPHER_CTX_new());
    if (!context) {
      return nullptr;
    }
    const int sealing = forSealing ? 1 : 0;
    // The order matters: the nonce length can be set only once the cipher is known, and the key
    // goes in last. Later calls pass neither cipher nor key, which keeps both and saves expanding
    // the key for each message.
    if (EVP_CipherInit_ex(context.get(), cipher.get(), nullptr, nullptr, nullptr, sealing) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kGcmNonceSize),
                            nullptr) != 1 ||
        EVP_CipherInit_ex(context.get(), nullptr, nullptr, key.data(), nullptr, sealing) != 1) {
      return nullptr;
    }
    return context;
  };
  Context sealContext = makeContext(true);
  Context openContext = makeContext(false);
  if (!sealContext || !openContext) {
    return libraryFailure("Failed to set up AES-GCM");
  }
  return std::shared_ptr<const AesGcmCipher>(std::make_shared<AesGcmCipher>(
      Token{}, std::move(sealContext), std::move(openContext), key.size()));
}

common::Result<std::shared_ptr<const AesGcmCipher>> AesGcmCipher::fromHexKey(
    std::string_view text) {
  auto [key, error] = decodeHex(text);
  if (error) {
    return error;
  }
  auto cipher = fromKey(*key);
  // Wiped whether or not fromKey succeeded, as the contexts no longer need these bytes. The
  // hexadecimal text remains the caller's to wipe.
  OPENSSL_cleanse(key->data(), key->size());
  return cipher;
}

common::Result<std::vector<std::uint8_t>> AesGcmCipher::seal(
    std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> nonce,
    std::span<const std::uint8_t> aad) const {
  std::vector<std::uint8_t> out(plaintext.size() + kGcmTagSize);
  if (auto error = sealInto(plaintext, nonce, aad, out)) {
    return error;
  }
  return out;
}

common::QxErrorPtr AesGcmCipher::sealInto(std::span<const std::uint8_t> plaintext,
                                          std::span<const std::uint8_t> nonce,
                                          std::span<const std::uint8_t> aad,
                                          std::span<std::uint8_t> out) const {
  // OpenSSL gets only a pointer and reads the length configured in fromKey, so a shorter span
  // would be read past its end.
  if (nonce.size() != kGcmNonceSize) {
    return common::InternalError::create("Wrong nonce size");
  }
  if (out.size() != plaintext.size() + kGcmTagSize || !fitsInt(plaintext.size()) ||
      !fitsInt(aad.size())) {
    return common::InternalError::create("AES-GCM buffer sizes do not match");
  }
  EVP_CIPHER_CTX* context = sealContext_.get();
  int written = 0;
  // Null cipher and key keep those of the context; the new nonce alone starts a new message.
  if (EVP_EncryptInit_ex(context, nullptr, nullptr, nullptr, nonce.data()) != 1) {
    return libraryFailure("Failed to set the AES-GCM nonce");
  }
  // A null output buffer marks the input as additional data: covered by the tag but not encrypted.
  // It must go in before the plaintext.
  if (!aad.empty() && EVP_EncryptUpdate(context, nullptr, &written, aad.data(),
                                        static_cast<int>(aad.size())) != 1) {
    return libraryFailure("Failed to add AES-GCM additional data");
  }
  int total = 0;
  // An empty plaintext is valid: total stays 0 and the output is the tag alone, still covering the
  // additional data.
  if (!plaintext.empty()) {
    if (EVP_EncryptUpdate(context, out.data(), &written, plaintext.data(),
                          static_cast<int>(plaintext.size())) != 1) {
      return libraryFailure("AES-GCM encryption failed");
    }
    total = written;
  }
  // GCM has no padding, so this adds no bytes, but it completes the tag, which cannot be fetched
  // earlier.
  if (EVP_EncryptFinal_ex(context, out.data() + total, &written) != 1) {
    return libraryFailure("AES-GCM encryption failed");
  }
  total += written;
  if (static_cast<std::size_t>(total) != plaintext.size()) {
    return common::InternalError::create("AES-GCM encryption failed");
  }
  // The tag follows the ciphertext: for 100 bytes of plaintext it starts at out[100].
  if (EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize),
                          out.data() + plaintext.size()) != 1) {
    return libraryFailure("Unexpected GCM tag length");
  }
  return nullptr;
}

common::Result<std::vector<std::uint8_t>> AesGcmCipher::open(
    std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> nonce,
    std::span<const std::uint8_t> aad) const {
  // Input shorter than a tag gets an empty buffer, because the unsigned subtraction would wrap to
  // a huge size. openInto then reports the error.
  std::vector<std::uint8_t> plaintext(sealed.size() >= kGcmTagSize ? sealed.size() - kGcmTagSize
                                                                   : 0);
  if (auto error = openInto(sealed, nonce, aad, plaintext)) {
    return error;
  }
  return plaintext;
}

common::QxErrorPtr AesGcmCipher::openInto(std::span<const std::uint8_t> sealed,
                                          std::span<const std::uint8_t> nonce,
                                          std::span<const std::uint8_t> aad,
                                          std::span<std::uint8_t> out) const {
  if (nonce.size() != kGcmNonceSize) {
    return common::InternalError::create("Wrong nonce size");
  }
  // Must come before the subtraction below, for the same reason as in open().
  if (sealed.size() < kGcmTagSize) {
    return common::InternalError::create("Ciphertext too short");
  }
  if (!fitsInt(sealed.size()) || !fitsInt(aad.size())) {
    return common::InternalError::create("AES-GCM input too long");
  }
  const auto ciphertext = sealed.first(sealed.size() - kGcmTagSize);
  if (out.size() != ciphertext.size()) {
    return common::InternalError::create("AES-GCM buffer sizes do not match");
  }
  // Copied out because the control call takes a pointer to mutable data, while sealed is
  // read-only.
  std::array<std::uint8_t, kGcmTagSize> tag{};
  std::copy(sealed.end() - static_cast<std::ptrdiff_t>(kGcmTagSize), sealed.end(), tag.begin());

  EVP_CIPHER_CTX* context = openContext_.get();
  int written = 0;
  if (EVP_DecryptInit_ex(context, nullptr, nullptr, nullptr, nonce.data()) != 1) {
    return libraryFailure("Failed to set the AES-GCM nonce");
  }
  if (!aad.empty() && EVP_DecryptUpdate(context, nullptr, &written, aad.data(),
                                        static_cast<int>(aad.size())) != 1) {
    return libraryFailure("Failed to add AES-GCM additional data");
  }
  int total = 0;
  if (!ciphertext.empty()) {
    if (EVP_DecryptUpdate(context, out.data(), &written, ciphertext.data(),
                          static_cast<int>(ciphertext.size())) != 1) {
      return libraryFailure("AES-GCM decryption failed");
    }
    total = written;
  }
  // The expected tag has to be in place before the final call, which compares it with the computed
  // one.
  if (EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize),
                          tag.data()) != 1) {
    return libraryFailure("AES-GCM decryption failed");
  }
  // A tag mismatch queues no reason text, so it gets a fixed one of its own.
  if (EVP_DecryptFinal_ex(context, out.data() + total, &written) != 1) {
    // The update above has already written plaintext to out before the tag was checked; wiping it
    // keeps unauthenticated data from the caller.
    OPENSSL_cleanse(out.data(), out.size());
    ERR_clear_error();
    return common::InternalError::create("GCM authentication failed");
  }
  return nullptr;
}

}  // namespace pylox
