#pragma once

#ifndef _WIN32

#include <QString>

#include <array>
#include <chrono>
#include <cstddef>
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
// ("p1f:" texts). Texts of either kind stay readable while their wrapping key is at hand; a key is
// made only by open(), when none is kept.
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

  common::Task<common::QxErrorPtr> openExisting() override;
  common::Task<common::QxErrorPtr> open() override;
  [[nodiscard]] common::Result<std::string> protect(std::string_view plain) override;
  [[nodiscard]] common::Result<std::string> unprotect(std::string_view stored) override;

  // Whether new texts are sealed under the Secret Service's key (after a successful open()).
  [[nodiscard]] bool usesKeychain() const noexcept { return keychainKey_ != nullptr; }

 private:
  // How far the protector has come: the kept keys found (openExisting), a key to protect with
  // (open).
  enum class Stage : std::size_t { found, ready };
  struct StageState {
    bool reached = false;
    // Set while the stage is being reached, so that a second caller waits for the same outcome.
    std::optional<common::Completer<common::QxErrorPtr>> reaching;
  };

  common::Task<common::QxErrorPtr> reach(Stage stage);
  common::Task<common::QxErrorPtr> findKeys();
  common::Task<common::QxErrorPtr> makeKey();
  common::Task<common::QxErrorPtr> readKeychain();
  common::Task<common::QxErrorPtr> writeKeychain();
  // Loads the file's key when the file is there; when it is missing, makes it if `create` holds
  // and leaves the key unset otherwise.
  common::QxErrorPtr loadFileKey(bool create);
  [[nodiscard]] StageState& state(Stage stage) noexcept {
    return stages_[static_cast<std::size_t>(stage)];
  }

  Options options_;
  std::unique_ptr<const WrappingKey> keychainKey_;
  std::unique_ptr<const WrappingKey> fileKey_;
  // The Secret Service answered that it keeps no wrapping key.
  bool keychainEmpty_ = false;
  std::array<StageState, 2> stages_;
  common::OwnerToken lifetime_;
};

}  // namespace lumvane

#endif
