#include "common/testing/free_ports.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>

namespace common {
namespace {

// From here up to the kernel's own range: above the ports that services commonly listen on.
constexpr unsigned kLowestPort = 10000;
constexpr unsigned kLinuxEphemeralStart = 32768;

unsigned ephemeralStart() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned low = 0;
  return range >> low && low > kLowestPort ? low : kLinuxEphemeralStart;
}

// A socket bound to `port` on every address, or -1 when something holds the port.
int holdPort(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return -1;
  }
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::vector<std::uint16_t> freeUdpPorts(std::size_t count) {
  std::random_device seed;
  std::mt19937 draw(seed());
  std::uniform_int_distribution<unsigned> ports(kLowestPort, ephemeralStart() - 1);
  std::vector<std::uint16_t> found;
  // Held until all are found, so that they differ.
  std::vector<int> held;
  for (int attempt = 0; attempt < 1000 && found.size() < count; ++attempt) {
    const auto port = static_cast<std::uint16_t>(ports(draw));
    const int fd = holdPort(port);
    if (fd >= 0) {
      held.push_back(fd);
      found.push_back(port);
    }
  }
  for (const int fd : held) {
    ::close(fd);
  }
  if (found.size() < count) {
    found.clear();
  }
  return found;
}

}  // namespace common
