/*
 * Copies the gate's settings out of the application's configuration, with the timeout fixed at
 * five seconds.
 */
#include "lumvane/video_gate/video_gate_config.h"

namespace lumvane::video_gate {

VideoGateConfig VideoGateConfig::from(const AppConfig& config) {
  return VideoGateConfig{config.manetAddress, config.networkInterfaceIp, config.videoGatePort,
                         std::chrono::seconds(5)};
}

}  // namespace lumvane::video_gate
