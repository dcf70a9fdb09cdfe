/*
 * Builds the text forms of node addresses and endpoints.
 */
#include "common/node/node_address.h"

#include <array>
#include <cstdio>

namespace common {

std::string NodeAddress::toString() const {
  std::array<char, 24> buffer{};
  // 64 bits need at most 16 hex digits, so the text fits and n is its length.
  const int n = std::snprintf(buffer.data(), buffer.size(), "%llx",
                              static_cast<unsigned long long>(manetAddress));
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

std::string Endpoint::toString() const { return address + ":" + std::to_string(port); }

}  // namespace common
