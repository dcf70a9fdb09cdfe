/*
 * Gives the JSON form of a router's binding, which carries just its port.
 */
#include "pylox_transport/src/udp/udp_config.h"

#include <nlohmann/json.hpp>

namespace pylox {

nlohmann::json UDPConfig::toJson() const { return {{"port", port}}; }

}  // namespace pylox
