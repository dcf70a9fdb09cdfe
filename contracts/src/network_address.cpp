/*
 * Writes a network address as text, choosing the form by the number of bytes alone.
 */
#include "contracts/src/network_address.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace korvesta {
namespace {

// Reads 16 bytes without a check of its own; the caller has tested the length.
std::string ipv6Text(const std::vector<std::uint8_t>& bytes) {
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < groups.size(); ++i) {
    groups[i] = (static_cast<unsigned>(bytes[2 * i]) << 8) | bytes[2 * i + 1];
  }
  // The longest run of two or more zero groups, the first of equal runs, becomes "::".
  std::size_t bestStart = groups.size();
  // Starting at 1 keeps a single zero group from being shortened. Without a longer run `bestStart`
  // stays 8, which no index reaches.
  std::size_t bestLength = 1;
  for (std::size_t i = 0; i < groups.size();) {
    std::size_t j = i;
    while (j < groups.size() && groups[j] == 0) {
      ++j;
    }
    if (j - i > bestLength) {
      bestStart = i;
      bestLength = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string text;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i == bestStart) {
      text += "::";
      // The loop's own increment steps over the last group of the run: in fe80::1 the run is
      // groups 1 to 6, and writing resumes at 7.
      i += bestLength - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') {
      text += ':';
    }
    std::array<char, 8> group{};
    std::snprintf(group.data(), group.size(), "%x", groups[i]);
    text += group.data();
  }
  return text;
}

}  // namespace

std::optional<std::string> networkAddressText(const NetworkInterfaceIp& address) {
  const auto& bytes = address.addr;
  if (bytes.size() == 4) {
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
           std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
  }
  if (bytes.size() == 16) {
    return ipv6Text(bytes);
  }
  return std::nullopt;
}

}  // namespace korvesta
