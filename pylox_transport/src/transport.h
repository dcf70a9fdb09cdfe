#pragma once

#include <cstddef>
#include <memory>
#include <optional>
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

// How a Transport treats its peer's senders and what it remembers of its peer's nonces.
struct TransportOptions {
  // The drone link's rules. A sender that is not an endpoint is a candidate: only its responses
  // reach the Guarantor, so a recording sent from anywhere moves no window and learns nothing;
  // the owner is told of it (Transport::candidates) and asks it a request of its own
  // (Transport::confirm), and it becomes an endpoint when it answers. An endpoint not heard from
  // for the receive window stops receiving, unless it was heard last. Off (the registration
  // links), a sender becomes an endpoint with any packet that carries news from the peer.
  bool confirmSenders = false;
  // The nonces the peer's key opened before, as far as they are remembered.
  NonceFilter nonces;
};

// The station's end of the encrypted link to one peer: opens the peer's packets from the shared
// router and feeds them to the Guarantor, seals what the Guarantor sends and writes it to every
// endpoint the peer was heard from, and ticks the Guarantor every 100 ms.
class Transport {
 public:
  static constexpr std::chrono::milliseconds tickInterval{100};
  // Endpoints kept for a peer; the one heard least recently makes room for a new one.
  static constexpr std::size_t maxEndpoints = 8;
  // Candidates at once; a further sender waits until one has answered or expired.
  static constexpr std::size_t maxCandidates = 8;
  // A candidate that has not answered, and an endpoint not heard from, for this long is dropped.
  static constexpr std::chrono::seconds receiveWindow = Guarantor::kDataWindowRetention;

  Transport(std::shared_ptr<const QXPacketEncryptor> encryptor,
            std::unique_ptr<Guarantor> guarantor, common::NodeAddress localAddress,
            common::NodeAddress peerAddress, UDPRouter& udpRouter, TransportOptions options = {});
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

  // Each new candidate, once (with confirmSenders).
  [[nodiscard]] common::Stream<common::Endpoint> candidates() const {
    return candidateEvents_.stream();
  }
  // Sends `message` as a request to `candidate` alone, its resends too; the answer makes the
  // candidate an endpoint. Fails at once for a sender that is not a candidate or has been asked
  // already: one confirming request per candidate.
  [[nodiscard]] common::Task<common::Result<common::MessageInfo>> confirm(
      const common::Endpoint& candidate, const common::ProtocolMessage& message);

  // Handles `payload`, opened from `sealed`, heard from `from`, as the router stream's packets
  // are; for an owner that opened a packet itself (the registrator, with the first packet of a
  // node). A packet whose nonce was seen before is handled again only as a network duplicate:
  // from an endpoint, carrying what the Guarantor still holds, so that it is answered and counted
  // as such; any other is a replay and refused.
  void deliverOpened(const QXPacket& sealed, const common::SharedBytes& payload,
                     const common::Endpoint& from);
  // Feeds a payload whose packet passed the nonce filter to the Guarantor. `from` is learnt only
  // when the packet carried news from the live peer (Guarantor::processIncomingMessage): a
  // recorded packet sent again within the Guarantor's windows teaches nothing.
  void deliver(const common::SharedBytes& payload, const common::Endpoint& from);

  // Packets that opened but were refused because their nonce had been seen before.
  [[nodiscard]] std::int64_t replaysRefused() const noexcept { return replaysRefused_; }
  // Data units and requests of candidates, dropped before the Guarantor.
  [[nodiscard]] std::int64_t candidateDrops() const noexcept { return candidateDrops_; }
  [[nodiscard]] const NonceFilter& nonceFilter() const noexcept { return seenNonces_; }

  void dispose();

 private:
  struct HeardEndpoint {
    common::Endpoint endpoint;
    common::WallTime lastHeard;
  };

  struct Candidate {
    common::Endpoint endpoint;
    common::WallTime since;
    // The wire seq of its confirming request, once asked.
    std::optional<std::uint32_t> confirmSeq;
  };

  void onPacket(const QXPacketWithEndpoint& item);
  void onCopy(const common::SharedBytes& payload, const common::Endpoint& from, bool fromEndpoint,
              common::WallTime now);
  void fromCandidate(const common::SharedBytes& payload, const common::Endpoint& from,
                     common::WallTime now);
  void noteCandidate(const common::Endpoint& endpoint, common::WallTime now);
  // deliver, at `now` as the caller read the clock.
  void deliverAt(const common::SharedBytes& payload, const common::Endpoint& from,
                 common::WallTime now);
  void onTick();
  void onOutgoingUnit(const common::SharedBytes& unit);
  [[nodiscard]] common::QxErrorPtr sealAndWrite(const common::SharedBytes& unit);
  // The candidate a confirming request unit goes to, or null for a unit for the endpoints.
  [[nodiscard]] const Candidate* confirmedBy(const common::SharedBytes& unit) const;
  [[nodiscard]] common::QxErrorPtr write(const common::Endpoint& endpoint);
  [[nodiscard]] std::vector<HeardEndpoint>::iterator findEndpoint(const common::Endpoint& endpoint);
  void rememberEndpoint(const common::Endpoint& endpoint, common::WallTime now);

  common::NodeAddress localAddress_;
  common::NodeAddress peerAddress_;
  std::shared_ptr<const QXPacketEncryptor> encryptor_;
  BufferPool plaintexts_;
  // Each datagram is sealed into this and sent from it; the send queue copies one that waits.
  std::vector<std::uint8_t> sealed_;
  std::unique_ptr<Guarantor> guarantor_;
  UDPRouter& udpRouter_;
  bool confirmSenders_;
  std::vector<HeardEndpoint> endpoints_;
  std::vector<Candidate> candidates_;
  common::StreamController<common::Endpoint> candidateEvents_;
  common::StreamController<common::MessageInfo> outgoingMessages_;
  common::RateLimiter decryptFailures_;
  // Replays of packets older than the Guarantor's windows would otherwise pass as a restarted
  // peer; the link's key is the peer's alone, so one filter per Transport is one per key.
  NonceFilter seenNonces_;
  std::int64_t replaysRefused_ = 0;
  std::int64_t candidateDrops_ = 0;
  common::RateLimiter replayLines_;
  common::RateLimiter duplicateLines_;
  common::Subscription qxPacketSub_;
  common::Subscription guarantorSub_;
  common::Timer guarantorUpdateTimer_;
  bool disposed_ = false;
};

}  // namespace pylox
