#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "lumvane/storage/entities/app_config.h"

namespace lumvane::video_gate {

// The gate's settings. Only the port is read: the gate listens on every IPv4 address, whatever
// interface is configured.
struct VideoGateConfig {
  std::int64_t manetAddress = 0;
  std::string networkInterfaceIp = "127.0.0.1";
  std::int64_t videoGatePort = 30000;
  std::chrono::microseconds timeout = std::chrono::seconds(5);

  [[nodiscard]] static VideoGateConfig from(const AppConfig& config);

  friend bool operator==(const VideoGateConfig&, const VideoGateConfig&) = default;
};

}  // namespace lumvane::video_gate
