#pragma once

#include <QSocketNotifier>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "common/errors/error_types.h"
#include "tools/simdrone/wire.h"

namespace simdrone {

// A bound, non-blocking IPv4 UDP socket whose datagrams arrive through a callback on the event
// loop. The callback must not destroy the socket.
class SimSocket {
 public:
  using Receiver = std::function<void(Bytes datagram, const std::string& host, std::uint16_t port)>;
  // Datagrams read per readiness event, so a flood cannot starve the loop.
  static constexpr int kMaxReadsPerEvent = 256;

  [[nodiscard]] static common::Result<std::unique_ptr<SimSocket>> bind(const std::string& host,
                                                                       std::uint16_t port,
                                                                       Receiver receiver);
  ~SimSocket();
  SimSocket(const SimSocket&) = delete;
  SimSocket& operator=(const SimSocket&) = delete;

  // False when the datagram did not leave (the socket would block, or the address is invalid).
  bool send(std::span<const std::uint8_t> datagram, const std::string& host, std::uint16_t port);
  [[nodiscard]] std::uint16_t port() const noexcept { return port_; }
  // Datagrams that left whole, and datagrams read.
  [[nodiscard]] std::int64_t datagramsSent() const noexcept { return sent_; }
  [[nodiscard]] std::int64_t datagramsReceived() const noexcept { return received_; }

 private:
  SimSocket(int fd, std::uint16_t port, Receiver receiver);
  void readAll();

  int fd_;
  std::uint16_t port_;
  Receiver receiver_;
  QSocketNotifier notifier_;
  Bytes buffer_;
  std::int64_t sent_ = 0;
  std::int64_t received_ = 0;
};

}  // namespace simdrone
