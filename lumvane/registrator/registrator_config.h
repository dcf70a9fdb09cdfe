#pragma once

#include <cstdint>
#include <string>

#include "lumvane/storage/entities/app_config.h"
#include "pylox_transport/src/udp/udp_config.h"

namespace lumvane {

// What the registrator needs of the station's configuration.
struct RegistratorConfig {
  // Length of a registration window.
  std::int64_t timeoutSeconds = 10;
  // The station's 32-bit MANET address.
  std::int64_t manetAddress = 0;
  std::string networkInterfaceIp;
  // Where the station listens for the drone link once a drone is registered.
  std::int64_t telemetryListenPort = 0;
  std::string firmwareUpdaterUrl;
  // The registration socket: the interface address and the registration port.
  pylox::UDPConfig udpConfig;

  [[nodiscard]] static RegistratorConfig from(const AppConfig& config);
  // Held until the first configuration is applied.
  [[nodiscard]] static RegistratorConfig builtIn();

  friend bool operator==(const RegistratorConfig&, const RegistratorConfig&) = default;
};

}  // namespace lumvane
