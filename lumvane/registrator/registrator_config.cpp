#include "lumvane/registrator/registrator_config.h"

namespace lumvane {

RegistratorConfig RegistratorConfig::from(const AppConfig& config) {
  RegistratorConfig result;
  result.timeoutSeconds = config.registratorDefaultTimeout;
  result.manetAddress = config.manetAddress;
  result.networkInterfaceIp = config.networkInterfaceIp;
  result.telemetryListenPort = config.telemetryListenPort;
  result.firmwareUpdaterUrl = config.registratorFirmwareUpdaterUrl;
  result.udpConfig.host = config.networkInterfaceIp;
  result.udpConfig.port = static_cast<int>(config.registratorUdpPort);
  return result;
}

RegistratorConfig RegistratorConfig::builtIn() {
  RegistratorConfig result;
  result.timeoutSeconds = 10;
  result.manetAddress = AppConfig::defaults().manetAddress;
  result.networkInterfaceIp = "127.0.0.1";
  result.telemetryListenPort = 9000;
  result.udpConfig.host = "127.0.0.1";
  result.udpConfig.port = 9001;
  return result;
}

}  // namespace lumvane
