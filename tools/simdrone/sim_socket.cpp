/*
 * Wraps a non-blocking IPv4 UDP socket in Qt's event loop. Binding creates the descriptor and
 * hands it to the object, which closes it on destruction. A read notifier then drains waiting
 * datagrams and passes each to the receiver with its sender's address, so the thread needs a
 * running Qt event loop to receive; sending is direct and reports whether the whole datagram was
 * taken.
 */
#include "tools/simdrone/sim_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace simdrone {
namespace {

bool toAddress(const std::string& host, std::uint16_t port, sockaddr_in& out) {
  out = {};
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  return ::inet_pton(AF_INET, host.c_str(), &out.sin_addr) == 1;
}

}  // namespace

common::Result<std::unique_ptr<SimSocket>> SimSocket::bind(const std::string& host,
                                                           std::uint16_t port, Receiver receiver) {
  sockaddr_in local{};
  if (!toAddress(host, port, local)) {
    return common::InternalError::create("not a numeric IPv4 address: " + host);
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return common::InternalError::create(std::string("socket: ") + std::strerror(errno));
  }
  socklen_t length = sizeof(local);
  // getsockname() replaces the requested port with the real one, which matters when port 0 let the
  // system choose.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    // Saved first because close() may overwrite errno.
    const int error = errno;
    ::close(fd);
    return common::InternalError::create(std::string("bind: ") + std::strerror(error));
  }
  return std::unique_ptr<SimSocket>(new SimSocket(fd, ntohs(local.sin_port), std::move(receiver)));
}

// The 65536-byte buffer exceeds the largest UDP payload over IPv4, 65507 bytes, so reads are not
// cut short.
SimSocket::SimSocket(int fd, std::uint16_t port, Receiver receiver)
    : fd_(fd),
      port_(port),
      receiver_(std::move(receiver)),
      notifier_(fd, QSocketNotifier::Read),
      buffer_(65536) {
  QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { readAll(); });
}

SimSocket::~SimSocket() {
  // The notifier must stop watching the descriptor before it is closed.
  notifier_.setEnabled(false);
  ::close(fd_);
}

bool SimSocket::send(std::span<const std::uint8_t> datagram, const std::string& host,
                     std::uint16_t port) {
  sockaddr_in to{};
  if (!toAddress(host, port, to)) {
    return false;
  }
  for (;;) {
    const auto n = ::sendto(fd_, datagram.data(), datagram.size(), 0,
                            reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    if (n >= 0) {
      const bool whole = static_cast<std::size_t>(n) == datagram.size();
      sent_ += whole ? 1 : 0;
      return whole;
    }
    // Only an interrupted call is retried; a full send buffer counts as a failed send.
    if (errno != EINTR) {
      return false;
    }
  }
}

void SimSocket::readAll() {
  // The cap lets other events run under heavy traffic; the notifier fires again while data
  // remains.
  for (int i = 0; i < kMaxReadsPerEvent; ++i) {
    sockaddr_in from{};
    socklen_t fromLength = sizeof(from);
    const auto n = ::recvfrom(fd_, buffer_.data(), buffer_.size(), 0,
                              reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) {
      if (errno == EINTR || errno == ECONNREFUSED) {
        // A refused earlier send is reported here once; datagrams may still wait behind it.
        continue;
      }
      // Normally reached when the queue is empty and the non-blocking read would wait.
      return;
    }
    ++received_;
    std::array<char, INET_ADDRSTRLEN> text{};
    ::inet_ntop(AF_INET, &from.sin_addr, text.data(), text.size());
    // The receiver gets its own copy because the next read reuses the buffer. An empty datagram
    // has n = 0 and is still delivered.
    receiver_(Bytes(buffer_.begin(), buffer_.begin() + n), text.data(), ntohs(from.sin_port));
  }
}

}  // namespace simdrone
