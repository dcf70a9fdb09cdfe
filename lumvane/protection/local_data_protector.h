#pragma once

#ifndef _WIN32

#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/async/completer.h"
#include "common/lifetime/owner_token.h"
#include "lumvane/protection/data_protector.h"
#include "lumvane/protection/secret_bytes.h"

namespace lumvane {

// Seals each secret with AES-256-GCM under a per-user wrapping key. The wrapping key lives in the
// desktop's Secret Service when the session offers one ("p1k:" texts), else in an owner-only file
// ("p1f:" texts). Texts of either kind stay readable while their wrapping key is at hand.
class LocalDataProtector final : public DataProtector {
 public:
  struct Options {
    // The owner-only folder of the wrapping-key file; never the folder of the database.
    QString keyFolder;
    // The Secret Service collection entry's service name; empty leaves the Secret Service out.
    QString keychainService;
    std::chrono::milliseconds keychainTimeout{std::chrono::seconds(10)};
  };

  static constexpr std::string_view kKeychainPrefix = "p1k:";
  static constexpr std::string_view kFilePrefix = "p1f:";
  static constexpr const char* kKeyFileName = "wrapping-key";
  static constexpr const char* kKeychainEntry = "wrapping-key";

  explicit LocalDataProtector(Options options);
  ~LocalDataProtector() override;

  // The user's configuration location and the application's Secret Service entry.
  [[nodiscard]] static Options defaultOptions();

  common::Task<common::QxErrorPtr> open() override;
  [[nodiscard]] common::Result<std::string> protect(std::string_view plain) override;
  [[nodiscard]] common::Result<std::string> unprotect(std::string_view stored) override;

  // Whether new texts are sealed under the Secret Service's key (after a successful open()).
  [[nodiscard]] bool usesKeychain() const noexcept { return keychainKey_ != nullptr; }

 private:
  common::Task<common::QxErrorPtr> openKeychain();
  // Loads the file's key, or creates the file when `create` holds and it is missing.
  common::QxErrorPtr loadFileKey(bool create);

  Options options_;
  std::unique_ptr<const WrappingKey> keychainKey_;
  std::unique_ptr<const WrappingKey> fileKey_;
  // Set while open() runs, so that a second caller waits for the same outcome.
  std::optional<common::Completer<common::QxErrorPtr>> opening_;
  bool open_ = false;
  common::OwnerToken lifetime_;
};

}  // namespace lumvane

#endif
