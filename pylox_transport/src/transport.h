#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "common/async/scheduler.h"
#include "common/async/stream.h"
#include "common/async/subscription.h"
#include "common/async/task.h"
#include "common/logger/rate_limiter.h"
#include "common/message/message_info.h"
#include "common/message/protocol_message.h"
#include "common/node/node_address.h"
#include "pylox_transport/src/guarantor.h"
#include "pylox_transport/src/nonce_filter.h"
#include "pylox_transport/src/qxpacket_encryptor.h"
#include "pylox_transport/src/udp/udp_router.h"

namespace pylox {

// The station's end of the encrypted link to one peer: opens the peer's packets from the shared
// router and feeds them to the Guarantor, seals what the Guarantor sends and writes it to every
// endpoint the peer was heard from, and ticks the Guarantor every 100 ms.
class Transport {
 public:
  static constexpr std::chrono::milliseconds tickInterval{100};
  // Endpoints kept for a peer; the one heard least recently makes room for a new one.
  static constexpr std::size_t maxEndpoints = 8;

  Transport(std::shared_ptr<const QXPacketEncryptor> encryptor,
            std::unique_ptr<Guarantor> guarantor, common::NodeAddress localAddress,
            common::NodeAddress peerAddress, UDPRouter& udpRouter);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  [[nodiscard]] common::Task<common::Result<common::MessageInfo>> sendRequest(
      const common::ProtocolMessage& message);
  common::QxErrorPtr sendData(const common::ProtocolMessage& message);

  [[nodiscard]] PeerStats peerStats() const { return guarantor_->peerStats(); }
  [[nodiscard]] common::Stream<common::MessageInfo> outgoingMessages() const {
    return outgoingMessages_.stream();
  }
  [[nodiscard]] common::Stream<IncomingRequest> requestStream() const {
    return guarantor_->requestStream();
  }
  [[nodiscard]] common::Stream<UdpTrafficStats> udpTrafficStats() const {
    return udpRouter_.trafficStatsStream(peerAddress_);
  }

  [[nodiscard]] Guarantor& guarantor() noexcept { return *guarantor_; }
  [[nodiscard]] common::NodeAddress localAddress() const noexcept { return localAddress_; }
  [[nodiscard]] common::NodeAddress peerAddress() const noexcept { return peerAddress_; }
  // The endpoints the peer was heard from, in the order first heard.
  [[nodiscard]] std::vector<common::Endpoint> endpoints() const;

  // Feeds `payload`, opened from `sealed`, heard from `from`, to the Guarantor as the router
  // stream does, unless the packet's nonce was seen before; for an owner that opened a packet
  // itself (the registrator, with the first packet of a node).
  void deliverOpened(const QXPacket& sealed, const common::SharedBytes& payload,
                     const common::Endpoint& from);
  // Feeds a payload whose packet passed the nonce filter to the Guarantor. `from` is learnt only
  // when the packet carried news from the live peer (Guarantor::processIncomingMessage): a
  // recorded packet sent again within the Guarantor's windows teaches nothing.
  void deliver(const common::SharedBytes& payload, const common::Endpoint& from);

  // Packets that opened but were refused because their nonce had been seen before.
  [[nodiscard]] std::int64_t replaysRefused() const noexcept { return replaysRefused_; }

  void dispose();

 private:
  struct HeardEndpoint {
    common::Endpoint endpoint;
    common::WallTime lastHeard;
  };

  void onPacket(const QXPacketWithEndpoint& item);
  void onOutgoingUnit(const common::SharedBytes& unit);
  [[nodiscard]] common::QxErrorPtr sealAndWrite(const common::SharedBytes& unit);
  void rememberEndpoint(const common::Endpoint& endpoint);

  common::NodeAddress localAddress_;
  common::NodeAddress peerAddress_;
  std::shared_ptr<const QXPacketEncryptor> encryptor_;
  BufferPool plaintexts_;
  // Each datagram is sealed into this and sent from it; the send queue copies one that waits.
  std::vector<std::uint8_t> sealed_;
  std::unique_ptr<Guarantor> guarantor_;
  UDPRouter& udpRouter_;
  std::vector<HeardEndpoint> endpoints_;
  common::StreamController<common::MessageInfo> outgoingMessages_;
  common::RateLimiter decryptFailures_;
  // Replays of packets older than the Guarantor's windows would otherwise pass as a restarted
  // peer; the link's key is the peer's alone, so one filter per Transport is one per key.
  NonceFilter seenNonces_;
  std::int64_t replaysRefused_ = 0;
  common::RateLimiter replayLines_;
  common::Subscription qxPacketSub_;
  common::Subscription guarantorSub_;
  common::Timer guarantorUpdateTimer_;
  bool disposed_ = false;
};

}  // namespace pylox
