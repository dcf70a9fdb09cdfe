/*
 * Draws bytes from OpenSSL's random generator and shapes them into a hexadecimal key or an
 * integer; a failed draw is logged once and handed back as the error.
 */
#include "common/key/generator.h"

#include <openssl/rand.h>

#include <array>
#include <span>

#include "common/logger/logger.h"

namespace common {

namespace {

QxErrorPtr fillRandom(std::span<unsigned char> bytes) {
  // RAND_bytes reports success as 1 and failure as 0 or -1, so a test for non-zero would let -1
  // through.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    auto error = InternalError::create("Secure random source failed");
    logQxError(lcRegistration(), error);
    return error;
  }
  return nullptr;
}

}  // namespace

Result<std::string> generateKey() {
  std::array<unsigned char, 16> bytes{};
  if (auto error = fillRandom(bytes)) {
    return error;
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string key;
  key.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    // High half first: byte 0x3A becomes "3A".
    key += kDigits[byte >> 4];
    key += kDigits[byte & 0x0F];
  }
  return key;
}

Result<std::uint32_t> generateUint32() {
  std::array<unsigned char, 4> bytes{};
  if (auto error = fillRandom(bytes)) {
    return error;
  }
  // The first byte is the lowest: 01 02 00 00 gives 0x0201.
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) |
         (static_cast<std::uint32_t>(bytes[3]) << 24);
}

}  // namespace common
