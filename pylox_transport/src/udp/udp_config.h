#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace pylox {

// Where a router binds: the numeric address of the interface and the UDP port.
struct UDPConfig {
  std::string host;
  int port = 0;

  // Only the port: the interface address is the station's own business.
  [[nodiscard]] nlohmann::json toJson() const;

  friend bool operator==(const UDPConfig&, const UDPConfig&) = default;
};

}  // namespace pylox
