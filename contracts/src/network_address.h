#pragma once

#include <optional>
#include <string>

#include "korvesta/types/manet/network.h"

namespace korvesta {

// The address of a `NetworkInterfaceIp` as text. Its bytes are most significant first (network
// order), unlike every other field of the protocol: 4 bytes give dotted IPv4, 16 bytes IPv6 in
// its shortest form. Nothing for any other length.
[[nodiscard]] std::optional<std::string> networkAddressText(const NetworkInterfaceIp& address);

}  // namespace korvesta
