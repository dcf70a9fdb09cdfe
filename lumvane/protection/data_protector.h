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

  // Makes the protector ready; protect() and unprotect() fail until it has succeeded. Calling it
  // again after a success completes at once. The protector must outlive the task.
  virtual common::Task<common::QxErrorPtr> open() = 0;

  [[nodiscard]] virtual common::Result<std::string> protect(std::string_view plain) = 0;
  // Fails for a text that was altered, or protected by another user or facility; never yields
  // a different secret.
  [[nodiscard]] virtual common::Result<std::string> unprotect(std::string_view stored) = 0;

 protected:
  DataProtector() = default;
};

// Whether `text` is made only of hexadecimal digits (either case): a key kept in the clear.
// Everything else is a protected text.
[[nodiscard]] bool isPlainHexKey(std::string_view text) noexcept;

// The platform's protector for the current user.
[[nodiscard]] std::unique_ptr<DataProtector> createSystemDataProtector();

}  // namespace lumvane
