/*
 * Converts the station configuration between its struct form and a database row, and derives
 * changed copies of it. fromMap() and toMap() use the same column names, so a column renamed in
 * one must be renamed in the other. The functions share no mutable state.
 */
#include "lumvane/storage/entities/app_config.h"

#include <array>
#include <cstdio>

namespace lumvane {

const AppConfig& AppConfig::defaults() {
  // Built on the first call from the member initialisers in the header; C++ makes this
  // initialisation thread-safe.
  static const AppConfig kDefaults;
  return kDefaults;
}

AppConfig AppConfig::fromMap(const SqlRow& row) {
  // A require call that throws discards this local, so a caller never sees a half-read
  // configuration.
  AppConfig config;
  config.id = row.requireInteger("id");
  config.manetAddress = row.requireInteger("manet_address");
  config.networkInterfaceIp = row.requireText("network_interface_ip");
  config.telemetryListenPort = row.requireInteger("telemetry_listen_port");
  config.registratorDefaultTimeout = row.requireInteger("registrator_default_timeout");
  config.registratorFirmwareUpdaterUrl = row.requireText("registrator_firmware_updater_url");
  config.registratorUdpPort = row.requireInteger("registrator_udp_port");
  config.videoGatePort = row.requireInteger("video_gate_port");
  config.logBufferSizeMb = row.requireInteger("log_buffer_size_mb");
  config.developerModeEnabled = row.requireInteger("developer_mode_enabled") != 0;
  config.debugLogsEnabled = row.requireInteger("debug_logs_enabled") != 0;
  // This column may lack a value; it then becomes the empty string, which stands for the system's
  // language.
  config.languageCode = row.optionalText("language_code").value_or("");
  config.updatedAt = row.requireText("updated_at");
  return config;
}

SqlRow AppConfig::toMap() const {
  return {
      {"id", id},
      {"manet_address", manetAddress},
      {"network_interface_ip", networkInterfaceIp},
      {"telemetry_listen_port", telemetryListenPort},
      {"registrator_default_timeout", registratorDefaultTimeout},
      {"registrator_firmware_updater_url", registratorFirmwareUpdaterUrl},
      {"registrator_udp_port", registratorUdpPort},
      {"video_gate_port", videoGatePort},
      {"log_buffer_size_mb", logBufferSizeMb},
      {"developer_mode_enabled", sqlBool(developerModeEnabled)},
      {"debug_logs_enabled", sqlBool(debugLogsEnabled)},
      {"language_code", languageCode},
      {"updated_at", updatedAt},
  };
}

AppConfig AppConfig::copyWith(const AppConfigChanges& changes) const {
  // Fields are listed by hand below, so a field added to the struct but not here would silently
  // keep its old value. An engaged optional replaces even with an empty string or false. updatedAt
  // is not refreshed by itself; the caller has to pass it.
  AppConfig copy = *this;
  copy.id = changes.id.value_or(id);
  copy.manetAddress = changes.manetAddress.value_or(manetAddress);
  copy.networkInterfaceIp = changes.networkInterfaceIp.value_or(networkInterfaceIp);
  copy.telemetryListenPort = changes.telemetryListenPort.value_or(telemetryListenPort);
  copy.registratorDefaultTimeout =
      changes.registratorDefaultTimeout.value_or(registratorDefaultTimeout);
  copy.registratorFirmwareUpdaterUrl =
      changes.registratorFirmwareUpdaterUrl.value_or(registratorFirmwareUpdaterUrl);
  copy.registratorUdpPort = changes.registratorUdpPort.value_or(registratorUdpPort);
  copy.videoGatePort = changes.videoGatePort.value_or(videoGatePort);
  copy.logBufferSizeMb = changes.logBufferSizeMb.value_or(logBufferSizeMb);
  copy.developerModeEnabled = changes.developerModeEnabled.value_or(developerModeEnabled);
  copy.debugLogsEnabled = changes.debugLogsEnabled.value_or(debugLogsEnabled);
  copy.languageCode = changes.languageCode.value_or(languageCode);
  copy.updatedAt = changes.updatedAt.value_or(updatedAt);
  return copy;
}

std::string AppConfig::manetAddressHex() const {
  // Sixteen hexadecimal digits of a 64-bit value and the terminator fit in 24 characters.
  std::array<char, 24> buffer{};
  // The width of eight is a minimum filled with zeros: 0x22 gives "00000022" and the default
  // address gives "11000022". The cast matches the argument to the %llX format.
  const int n = std::snprintf(buffer.data(), buffer.size(), "%08llX",
                              static_cast<unsigned long long>(manetAddress));
  // snprintf returns a negative count on failure, which yields an empty string here.
  return std::string(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace lumvane
