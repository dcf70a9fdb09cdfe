#include "common/key/generator.h"

#include <openssl/rand.h>

#include <array>

#include "common/logger/logger.h"

namespace common {

Result<std::string> generateKey() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    auto error = InternalError::create("Secure random source failed");
    logQxError(error);
    return error;
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string key;
  key.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    key += kDigits[byte >> 4];
    key += kDigits[byte & 0x0F];
  }
  return key;
}

}  // namespace common
