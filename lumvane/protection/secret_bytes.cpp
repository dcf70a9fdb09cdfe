#include "lumvane/protection/secret_bytes.h"

#ifndef _WIN32

#include <openssl/crypto.h>

namespace lumvane {

void cleanseShared(const QByteArray& array) noexcept {
  // Raw and static data belong to nobody here and may be read-only.
  auto& shared = const_cast<QByteArray&>(array).data_ptr();
  if (shared.isMutable() && shared.size > 0) {
    OPENSSL_cleanse(shared.data(), static_cast<std::size_t>(shared.size));
  }
}

SecretBuffer::~SecretBuffer() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

WrappingKey::~WrappingKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

}  // namespace lumvane

#endif
