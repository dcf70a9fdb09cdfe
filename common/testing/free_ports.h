#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace common {

// For tests that hand a port to a component that binds it later: `count` distinct UDP ports free
// on every IPv4 address now, drawn at random below the kernel's range for ports it picks itself.
// A port from that range, as a bind to port 0 gives, can be handed by the kernel to any other
// process's bind to port 0 in the time before the component binds it, and on a machine running
// many tests at once that happens. Empty when so many free ports could not be found.
[[nodiscard]] std::vector<std::uint16_t> freeUdpPorts(std::size_t count);

}  // namespace common
