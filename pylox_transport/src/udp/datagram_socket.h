#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/error_types.h"

namespace pylox {

enum class SocketEvent { read, write, readClosed, closed };

struct ReceivedDatagram {
  std::vector<std::uint8_t> data;
  std::string address;
  std::uint16_t port = 0;
};

// A bound, non-blocking UDP socket whose readiness arrives as events on the event loop.
class DatagramSocket {
 public:
  virtual ~DatagramSocket() = default;

  // Called on the event loop for every readiness or close; replaces any earlier handler.
  virtual void setEventHandler(std::function<void(SocketEvent)> handler) = 0;
  virtual void setWriteEventsEnabled(bool enabled) = 0;
  // One waiting datagram, or nothing when none is left.
  virtual std::optional<ReceivedDatagram> receive() = 0;
  // Fills the front of `out` with waiting datagrams, as many as wait and fit, reusing the
  // storage its entries hold; returns how many. Fewer than `out` holds means none was left.
  virtual std::size_t receiveBatch(std::span<ReceivedDatagram> out);
  // The bytes written, 0 when the socket would block; an error for any other failure.
  virtual common::Result<std::size_t> send(std::span<const std::uint8_t> data,
                                           const std::string& address, std::uint16_t port) = 0;
  virtual void close() = 0;

  // The port actually bound (the one the system chose when 0 was asked for).
  [[nodiscard]] virtual std::uint16_t localPort() const = 0;

  // Asks the kernel to queue up to `bytes` of received datagrams; gives the size the kernel then
  // reports, or nothing when the socket has no such buffer or the request failed.
  virtual std::optional<std::size_t> requestReceiveBuffer(std::size_t bytes);
};

// What a socket that waits for bursts asks the kernel for: the default (about 200 KiB) drops
// datagrams under a flood on a busy machine, real traffic among them.
inline constexpr std::size_t kReceiveBufferRequest = std::size_t{4} << 20;
// Asks `socket` for kReceiveBufferRequest and logs, once, what it was granted.
void enlargeReceiveBuffer(DatagramSocket& socket, std::string_view owner);

// Binds an IPv4 UDP socket to the numeric `host` and `port`, without address reuse.
[[nodiscard]] common::Result<std::unique_ptr<DatagramSocket>> bindUdpSocket(const std::string& host,
                                                                            int port,
                                                                            bool broadcast);

}  // namespace pylox
