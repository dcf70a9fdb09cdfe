#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/async/stream.h"
#include "common/async/task.h"
#include "common/logger/rate_limiter.h"
#include "common/node/node_address.h"
#include "pylox_transport/src/buffer_pool.h"
#include "pylox_transport/src/qxpacket.h"
#include "pylox_transport/src/udp/datagram_socket.h"
#include "pylox_transport/src/udp/udp_config.h"
#include "pylox_transport/src/udp/udp_send_queue.h"

namespace pylox {

struct QXPacketWithEndpoint {
  common::Endpoint endpoint;
  QXPacket packet;
};

// One second of traffic with one node, and the totals since the router was made.
struct UdpTrafficStats {
  double inRate = 0;
  double outRate = 0;
  std::int64_t totalIn = 0;
  std::int64_t totalOut = 0;
};

// Owns one UDP socket, routes every received packet by its source node to that node's stream and
// to the default stream, and sends packed datagrams through a one-slot send queue.
class UDPRouter {
 public:
  // Makes the socket for start(); tests replace it with a fake.
  using SocketFactory = std::function<common::Result<std::unique_ptr<DatagramSocket>>(
      const std::string& host, int port, bool broadcast)>;

  // Datagrams handled per readiness event; the socket reports readiness again for the rest.
  static constexpr int maxDatagramsPerEvent = 256;

  explicit UDPRouter(bool broadcastEnabled = false, SocketFactory socketFactory = bindUdpSocket);
  ~UDPRouter();
  UDPRouter(const UDPRouter&) = delete;
  UDPRouter& operator=(const UDPRouter&) = delete;

  [[nodiscard]] common::Task<common::QxErrorPtr> start(UDPConfig config);
  void stop();
  void dispose();

  [[nodiscard]] common::QxErrorPtr writeTo(const std::string& address, std::uint16_t port,
                                           const QXPacket& packet);
  // As writeTo, for a datagram already packed for node `to`; its bytes are copied only when
  // they have to wait.
  [[nodiscard]] common::QxErrorPtr writeDatagram(const std::string& address, std::uint16_t port,
                                                 common::NodeAddress to,
                                                 std::span<const std::uint8_t> datagram);

  // The packets from `node`; the stream is made on the first request, never by receiving.
  [[nodiscard]] common::Stream<QXPacketWithEndpoint> getCreateStream(common::NodeAddress node);
  // Closes the node's stream unless a listener still reads it (a newer user of the same node).
  void removeStream(common::NodeAddress node);
  [[nodiscard]] common::Stream<QXPacketWithEndpoint> defaultStream() const {
    return defaultStream_.stream();
  }

  // A statistics item every second, starting one second after listening.
  [[nodiscard]] common::Stream<UdpTrafficStats> trafficStatsStream(common::NodeAddress node);

  [[nodiscard]] bool isRunning() const noexcept { return socket_ != nullptr; }
  [[nodiscard]] bool broadcastEnabled() const noexcept { return broadcastEnabled_; }
  // The bound port while running (the system's choice when 0 was configured), else 0.
  [[nodiscard]] std::uint16_t localPort() const { return socket_ ? socket_->localPort() : 0; }
  // Datagrams read from the socket and written to it since the router was made, of every node.
  [[nodiscard]] std::int64_t datagramsReceived() const noexcept { return datagramsReceived_; }
  [[nodiscard]] std::int64_t datagramsSent() const noexcept { return datagramsSent_; }

 private:
  struct Counters {
    std::int64_t inbound = 0;
    std::int64_t outbound = 0;
  };

  void onSocketEvent(SocketEvent event);
  void receiveAll();
  void handleDatagram(ReceivedDatagram& datagram);
  [[nodiscard]] Counters countersOf(common::NodeAddress node) const;
  // The counters of `node`, made when missing.
  [[nodiscard]] Counters& countersFor(common::NodeAddress node);
  void logMalformed(const common::QxErrorPtr& error);

  bool broadcastEnabled_;
  SocketFactory socketFactory_;
  std::unique_ptr<DatagramSocket> socket_;
  // Reused for every read; each datagram's bytes are carried on in a buffer of `copies_`.
  std::vector<ReceivedDatagram> received_ = std::vector<ReceivedDatagram>(64);
  BufferPool copies_;
  std::unique_ptr<UdpSendQueue> sendQueue_;
  std::unordered_map<common::NodeAddress,
                     std::unique_ptr<common::StreamController<QXPacketWithEndpoint>>>
      streams_;
  // Kept only for nodes that have a stream or were sent to, so strangers cannot grow it.
  std::unordered_map<common::NodeAddress, Counters> trafficCounters_;
  // Nearly all traffic is with one peer: its counters are at hand without a lookup. Entries are
  // never erased, so the pointer stays valid.
  common::NodeAddress lastCountersNode_;
  Counters* lastCounters_ = nullptr;
  common::StreamController<QXPacketWithEndpoint> defaultStream_;
  common::RateLimiter malformedLines_;
  std::int64_t datagramsReceived_ = 0;
  std::int64_t datagramsSent_ = 0;
  bool stopping_ = false;
  bool disposed_ = false;
  std::shared_ptr<UDPRouter*> alive_;
};

}  // namespace pylox
