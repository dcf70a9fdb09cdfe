#include "lumvane/protection/windows_data_protector.h"

#ifdef _WIN32

#include <QByteArray>

// clang-format off
#include <windows.h>
#include <dpapi.h>
// clang-format on

#include <climits>
#include <string>

namespace lumvane {

namespace {

using common::InternalError;
using common::Result;

// The system's output buffer, wiped when it held the secret and freed.
class LocalBlob {
 public:
  LocalBlob() = default;
  LocalBlob(const LocalBlob&) = delete;
  LocalBlob& operator=(const LocalBlob&) = delete;
  ~LocalBlob() {
    if (blob.pbData != nullptr) {
      SecureZeroMemory(blob.pbData, blob.cbData);
      LocalFree(blob.pbData);
    }
  }
  DATA_BLOB blob{0, nullptr};
};

DATA_BLOB blobOf(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                   reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// The prefix is the optional entropy, so that a text cannot be passed off under another form.
DATA_BLOB entropy() { return blobOf(WindowsDataProtector::kPrefix); }

}  // namespace

common::Task<common::QxErrorPtr> WindowsDataProtector::open() { co_return nullptr; }

Result<std::string> WindowsDataProtector::protect(std::string_view plain) {
  if (plain.size() > static_cast<std::size_t>(INT_MAX)) {
    return InternalError::create("The text to protect is too long");
  }
  DATA_BLOB input = blobOf(plain);
  DATA_BLOB extra = entropy();
  LocalBlob output;
  if (!CryptProtectData(&input, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &output.blob)) {
    return InternalError::create("Key protection failed (system error " +
                                 std::to_string(GetLastError()) + ")");
  }
  const QByteArray encoded =
      QByteArray::fromRawData(reinterpret_cast<const char*>(output.blob.pbData),
                              static_cast<qsizetype>(output.blob.cbData))
          .toBase64();
  std::string text(kPrefix);
  text.append(encoded.constData(), static_cast<std::size_t>(encoded.size()));
  return text;
}

Result<std::string> WindowsDataProtector::unprotect(std::string_view stored) {
  if (!stored.starts_with(kPrefix)) {
    return InternalError::create("A protected key has an unknown form");
  }
  const std::string_view body = stored.substr(kPrefix.size());
  const auto decoded = QByteArray::fromBase64Encoding(
      QByteArray::fromRawData(body.data(), static_cast<qsizetype>(body.size())),
      QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.isEmpty()) {
    return InternalError::create("A protected key is malformed");
  }
  DATA_BLOB input = blobOf(std::string_view(decoded.decoded.constData(),
                                            static_cast<std::size_t>(decoded.decoded.size())));
  DATA_BLOB extra = entropy();
  LocalBlob output;
  if (!CryptUnprotectData(&input, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &output.blob)) {
    return InternalError::create(
        "A protected key failed its integrity check (altered, or protected by another user)");
  }
  return std::string(reinterpret_cast<const char*>(output.blob.pbData), output.blob.cbData);
}

}  // namespace lumvane

#endif
