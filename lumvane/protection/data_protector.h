#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/async/task.h"
#include "common/errors/error_types.h"

namespace lumvane {

// Protects short secrets (the drones' link keys) at rest with a per-user facility of the system.
// A protected text always holds a character that is not a hexadecimal digit, so it can never be
// taken for a plain hexadecimal key. Error texts never carry the secret or its protected form.
class DataProtector {
 public:
  virtual ~DataProtector() = default;
  DataProtector(const DataProtector&) = delete;
  DataProtector& operator=(const DataProtector&) = delete;

  // Makes the protector ready to unprotect with the wrapping keys it keeps already. It makes
  // none: a new key in a lost one's place would pass the texts sealed under the lost one off as
  // damaged, where unprotect() names the missing key (MissingWrappingKeyError). unprotect() fails
  // until it has succeeded. Calling it again after a success completes at once. The protector
  // must outlive the task.
  virtual common::Task<common::QxErrorPtr> openExisting() = 0;
  // openExisting(), then makes a wrapping key when none is kept; protect() fails until it has
  // succeeded. The same rules apply.
  virtual common::Task<common::QxErrorPtr> open() = 0;

  [[nodiscard]] virtual common::Result<std::string> protect(std::string_view plain) = 0;
  // Fails for a text that was altered, or protected by another user or facility; never yields
  // a different secret.
  [[nodiscard]] virtual common::Result<std::string> unprotect(std::string_view stored) = 0;

 protected:
  DataProtector() = default;
};

// A protected text whose wrapping key is no longer kept: its file, or its entry in the system's
// key store, was removed. The text can never be read again.
class MissingWrappingKeyError final : public common::InternalError {
 public:
  MissingWrappingKeyError(std::string keyPlace, std::string stackTrace);

  [[nodiscard]] static std::shared_ptr<const MissingWrappingKeyError> create(
      std::string keyPlace, common::SourceLocation location = common::SourceLocation::current());

  // Where the key was kept, as a phrase: "the file /home/a/.config/lumvane/wrapping-key".
  [[nodiscard]] const std::string& keyPlace() const noexcept { return keyPlace_; }

 private:
  std::string keyPlace_;
};

// Whether `text` is made only of hexadecimal digits (either case): a key kept in the clear.
// Everything else is a protected text.
[[nodiscard]] bool isPlainHexKey(std::string_view text) noexcept;

// The platform's protector for the current user.
[[nodiscard]] std::unique_ptr<DataProtector> createSystemDataProtector();

}  // namespace lumvane
