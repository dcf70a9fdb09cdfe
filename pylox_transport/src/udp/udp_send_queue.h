#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/async/scheduler.h"
#include "common/logger/rate_limiter.h"
#include "common/node/node_address.h"
#include "common/time/monotonic_clock.h"
#include "pylox_transport/src/udp/datagram_socket.h"

namespace pylox {

// A non-blocking sender that holds at most one waiting datagram and drops one that has not left
// within 50 ms, so no backlog of stale link traffic builds up.
class UdpSendQueue {
 public:
  using OnSent = std::function<void(std::size_t bytes, std::optional<common::NodeAddress> tag)>;

  static constexpr std::size_t maxQueueSize = 1;
  static constexpr std::chrono::milliseconds sendTimeout{50};

  explicit UdpSendQueue(DatagramSocket& socket, OnSent onSent = {});
  UdpSendQueue(const UdpSendQueue&) = delete;
  UdpSendQueue& operator=(const UdpSendQueue&) = delete;

  // False when the datagram was dropped because another one is still waiting.
  // The bytes are copied only when they have to wait.
  bool enqueue(std::span<const std::uint8_t> data, const std::string& address, std::uint16_t port,
               std::optional<common::NodeAddress> tag = std::nullopt);
  // Drops every waiting datagram without sending it.
  void clear();
  // Sends what is waiting; the socket's owner calls it on every write event.
  void flush();

  [[nodiscard]] std::size_t size() const noexcept { return queue_.size(); }

 private:
  struct PendingDatagram {
    std::vector<std::uint8_t> data;
    std::string address;
    std::uint16_t port;
    std::optional<common::NodeAddress> tag;
    common::WallTime queuedAt;
  };

  // Drops datagrams at the head that waited too long; true when one is left to send.
  bool dropExpiredHead();
  // One try: the bytes written when the whole datagram went out; otherwise the failure is
  // logged and the next try arranged (a write event or a retry).
  std::optional<std::size_t> trySend(std::span<const std::uint8_t> data, const std::string& address,
                                     std::uint16_t port);
  void retryLater();

  DatagramSocket& socket_;
  OnSent onSent_;
  std::deque<PendingDatagram> queue_;
  common::Timer retry_;
  // A route that is gone fails every retry of every datagram.
  common::RateLimiter sendFailureLines_;
  common::RateLimiter partialSendLines_;
};

// Takes a sender down in the order its stop needs: what waits is dropped and the queue forgotten
// before the socket loses its handler and closes, so no event reaches a half-stopped owner.
void closeSocketAndQueue(std::unique_ptr<UdpSendQueue>& queue,
                         std::unique_ptr<DatagramSocket>& socket);

}  // namespace pylox
