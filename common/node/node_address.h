#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace common {

// The MANET address of a node: an unsigned 32-bit value held in a 64-bit signed integer.
struct NodeAddress {
  std::int64_t manetAddress = 0;

  constexpr NodeAddress() = default;
  constexpr explicit NodeAddress(std::int64_t address) : manetAddress(address) {}

  // Lower-case hexadecimal without prefix or leading zeros: 255 reads "ff", 0 reads "0".
  [[nodiscard]] std::string toString() const;

  friend constexpr bool operator==(NodeAddress, NodeAddress) = default;
};

// A UDP endpoint from which a node was heard: numeric address text and port.
struct Endpoint {
  std::string address;
  std::uint16_t port = 0;

  // "192.168.1.20:9000"
  [[nodiscard]] std::string toString() const;

  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

}  // namespace common

template <>
struct std::hash<common::NodeAddress> {
  std::size_t operator()(common::NodeAddress node) const noexcept {
    return std::hash<std::int64_t>{}(node.manetAddress);
  }
};

template <>
struct std::hash<common::Endpoint> {
  std::size_t operator()(const common::Endpoint& endpoint) const noexcept {
    const std::size_t a = std::hash<std::string>{}(endpoint.address);
    return a ^ (std::hash<std::uint16_t>{}(endpoint.port) + 0x9e3779b97f4a7c15ULL + (a << 6) +
                (a >> 2));
  }
};
