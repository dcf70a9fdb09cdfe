#include "lumvane/protection/windows_data_protector.h"

#ifdef _WIN32

// clang-format off
#include <windows.h>
#include <dpapi.h>
// clang-format on

#include <climits>
#include <string>

#include "lumvane/protection/base64.h"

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

// The system keeps the key; there is nothing to find or make.
common::Task<common::QxErrorPtr> WindowsDataProtector::openExisting() { co_return nullptr; }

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
  std::string text(kPrefix);
  text += toBase64(std::span<const unsigned char>(output.blob.pbData, output.blob.cbData));
  return text;
}

Result<std::string> WindowsDataProtector::unprotect(std::string_view stored) {
  if (!stored.starts_with(kPrefix)) {
    return InternalError::create("A protected key has an unknown form");
  }
  auto decoded = fromBase64(stored.substr(kPrefix.size()));
  if (!decoded || decoded->empty()) {
    return InternalError::create("A protected key is malformed");
  }
  DATA_BLOB input{static_cast<DWORD>(decoded->size()), decoded->data()};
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
