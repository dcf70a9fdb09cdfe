#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lumvane/storage/sql_value.h"

namespace lumvane {

// Fields of AppConfig to replace in a copy; the ones left empty are copied.
struct AppConfigChanges {
  std::optional<std::int64_t> id{};
  std::optional<std::int64_t> manetAddress{};
  std::optional<std::string> networkInterfaceIp{};
  std::optional<std::int64_t> telemetryListenPort{};
  std::optional<std::int64_t> registratorDefaultTimeout{};
  std::optional<std::string> registratorFirmwareUpdaterUrl{};
  std::optional<std::int64_t> registratorUdpPort{};
  std::optional<std::int64_t> videoGatePort{};
  std::optional<std::int64_t> logBufferSizeMb{};
  std::optional<bool> developerModeEnabled{};
  std::optional<bool> debugLogsEnabled{};
  std::optional<std::string> languageCode{};
  std::optional<std::string> updatedAt{};
};

// The station's configuration: the single row of "app_config".
struct AppConfig {
  // A MANET address is an unsigned 32-bit value.
  static constexpr std::int64_t kMaxManetAddress = 0xFFFFFFFF;
  // The registration windows the App Config editor takes, in seconds: up to a day.
  static constexpr std::int64_t kMinRegistratorTimeout = 1;
  static constexpr std::int64_t kMaxRegistratorTimeout = 86400;

  std::int64_t id = 1;
  std::int64_t manetAddress = 0x11000022;
  std::string networkInterfaceIp = "192.168.168.5";
  std::int64_t telemetryListenPort = 9000;
  std::int64_t registratorDefaultTimeout = 10;
  std::string registratorFirmwareUpdaterUrl;
  std::int64_t registratorUdpPort = 9001;
  std::int64_t videoGatePort = 30000;
  std::int64_t logBufferSizeMb = 64;
  bool developerModeEnabled = true;
  bool debugLogsEnabled = false;
  // Empty: the system's language.
  std::string languageCode;
  std::string updatedAt;

  [[nodiscard]] static const AppConfig& defaults();

  // Strict: every column but "language_code" must hold a value of its type; any non-zero integer
  // is true. Throws RowTypeError.
  [[nodiscard]] static AppConfig fromMap(const SqlRow& row);
  [[nodiscard]] SqlRow toMap() const;

  [[nodiscard]] AppConfig copyWith(const AppConfigChanges& changes) const;

  // Upper-case hexadecimal, eight digits.
  [[nodiscard]] std::string manetAddressHex() const;

  friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

}  // namespace lumvane
