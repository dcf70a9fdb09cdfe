/*
 * Runs both directions of one peer's encrypted link around the Guarantor. An incoming packet is
 * opened, its nonce is looked up among those already seen, and the payload then takes a path that
 * depends on its sender: a known endpoint, a candidate or, without confirmSenders, whoever sent
 * it. Units the Guarantor emits are sealed into one reused buffer and written to the known
 * endpoints, or to a single candidate when the unit is its confirming request. The endpoint and
 * candidate lists join the two directions, since what is heard decides where later units go. A
 * timer drives the Guarantor and, with confirmSenders, prunes both lists.
 */
#include "pylox_transport/src/transport.h"

#include <algorithm>

#include "common/logger/logger.h"
#include "common/time/monotonic_clock.h"
#include "pylox_transport/src/limited_log.h"

namespace pylox {

using common::MonotonicClock;

namespace {

// Wraps an error in a Task, so that confirm can refuse a call without being a coroutine itself.
// The error is taken by value and so lives in the coroutine's frame.
common::Task<common::Result<common::MessageInfo>> failedRequest(common::QxErrorPtr error) {
  co_return error;
}

}  // namespace

Transport::Transport(std::shared_ptr<const QXPacketEncryptor> encryptor,
                     std::unique_ptr<Guarantor> guarantor, common::NodeAddress localAddress,
                     common::NodeAddress peerAddress, UDPRouter& udpRouter,
                     TransportOptions options)
    : localAddress_(localAddress),
      peerAddress_(peerAddress),
      encryptor_(std::move(encryptor)),
      guarantor_(std::move(guarantor)),
      udpRouter_(udpRouter),
      confirmSenders_(options.confirmSenders),
      seenNonces_(std::move(options.nonces)) {
  // The streams may report a null error, hence the test before asking for its stack trace.
  const auto logStreamError = [](const common::QxErrorPtr& error) {
    common::logDebug(common::lcLink(), "", error,
                     error ? error->stackTraceString() : std::string{});
  };
  // Both subscriptions and the timer capture `this`, so dispose has to cancel them before the
  // object goes.
  qxPacketSub_ =
      udpRouter_.getCreateStream(peerAddress_)
          .listen([this](const QXPacketWithEndpoint& item) { onPacket(item); }, logStreamError);
  guarantorSub_ = guarantor_->outgoingBytes().listen(
      [this](const common::SharedBytes& unit) { onOutgoingUnit(unit); }, logStreamError);
  guarantorUpdateTimer_ = common::Scheduler::current().every(tickInterval, [this] { onTick(); });
}

Transport::~Transport() { dispose(); }

common::Task<common::Result<common::MessageInfo>> Transport::sendRequest(
    const common::ProtocolMessage& message) {
  return guarantor_->prepareOutgoingRequest(message, MonotonicClock::now());
}

common::QxErrorPtr Transport::sendData(const common::ProtocolMessage& message) {
  return guarantor_->prepareOutgoingData(message);
}

std::vector<common::Endpoint> Transport::endpoints() const {
  std::vector<common::Endpoint> result;
  result.reserve(endpoints_.size());
  for (const auto& heard : endpoints_) {
    result.push_back(heard.endpoint);
  }
  return result;
}

common::Task<common::Result<common::MessageInfo>> Transport::confirm(
    const common::Endpoint& candidate, const common::ProtocolMessage& message) {
  const auto found = std::find_if(candidates_.begin(), candidates_.end(),
                                  [&](const Candidate& c) { return c.endpoint == candidate; });
  // The end test comes before the look at confirmSeq, which would otherwise dereference the end
  // iterator.
  if (disposed_ || found == candidates_.end() || found->confirmSeq) {
    return failedRequest(common::InternalError::create(
        "No confirming request for " + candidate.toString() + ": not a candidate of " +
        peerAddress_.toString() + " without one"));
  }
  const std::uint32_t before = guarantor_->lastRequestSeq();
  auto reply = guarantor_->prepareOutgoingRequest(message, MonotonicClock::now());
  // Unchanged when the request could not be made; its failure is in `reply`.
  if (guarantor_->lastRequestSeq() != before) {
    // From here on confirmedBy can match the request's units to this candidate; a candidate
    // without a seq is sent nothing.
    found->confirmSeq = guarantor_->lastRequestSeq();
  }
  return reply;
}

void Transport::onPacket(const QXPacketWithEndpoint& item) {
  if (!item.packet.encrypted) {
    return;
  }
  // The nonce is the first kGcmNonceSize bytes of the sealed payload, and first<> is undefined on
  // a shorter span. This call decides nothing: a packet that fails to open returns below, before
  // its nonce reaches admit.
  if (item.packet.payload.size() >= kGcmNonceSize) {
    seenNonces_.prefetch(item.packet.payload.span().first<kGcmNonceSize>());
  }
  auto opened = encryptor_->decryptInto(item.packet, plaintexts_);
  if (!opened.ok()) {
    if (const auto suppressed = decryptFailures_.allow()) {
      common::logDebug(common::lcLink(),
                       common::withSuppressedNote("Failed to decrypt message", *suppressed),
                       opened.error());
    }
    return;
  }
  deliverOpened(item.packet, opened.value().payload, item.endpoint);
}

void Transport::deliverOpened(const QXPacket& sealed, const common::SharedBytes& payload,
                              const common::Endpoint& from) {
  // Checked here as well as in onPacket, because an owner may call this directly with a packet it
  // opened itself.
  if (disposed_ || sealed.payload.size() < kGcmNonceSize) {
    return;
  }
  const common::WallTime now = MonotonicClock::now();
  const auto nonce = sealed.payload.span().first<kGcmNonceSize>();
  // The nonce is judged before the sender is, so a repeated packet ends in onCopy whether it comes
  // from an endpoint, a candidate or a stranger.
  if (seenNonces_.admit(nonce, now) == NonceAdmission::seen) {
    onCopy(payload, from, findEndpoint(from) != endpoints_.end(), now);
    return;
  }
  if (!confirmSenders_) {
    deliverAt(payload, from, now);
    return;
  }
  const auto heard = findEndpoint(from);
  if (heard == endpoints_.end()) {
    fromCandidate(payload, from, now);
    return;
  }
  // Any packet with a new nonce keeps a known endpoint alive, even if the Guarantor finds no news
  // in it; deliverAt, by contrast, renews the time only on news.
  heard->lastHeard = now;
  guarantor_->processIncomingMessage(payload, now);
}

void Transport::onCopy(const common::SharedBytes& payload, const common::Endpoint& from,
                       bool fromEndpoint, common::WallTime now) {
  // The network's copy comes from where the packet came and carries what the Guarantor still
  // holds, so handling it again only answers and counts it; nothing else of it reaches the
  // Guarantor, least of all a stale data unit that would reset the windows.
  if (fromEndpoint && guarantor_->holds(payload)) {
    logLimited(duplicateLines_, common::LogLevel::fine, [&] {
      return "A packet from " + from.toString() + " of " + peerAddress_.toString() +
             " came again: a network duplicate";
    });
    // The result is dropped on purpose: a copy neither adds an endpoint nor renews its lastHeard.
    guarantor_->processIncomingMessage(payload, now);
    return;
  }
  ++replaysRefused_;
  logLimited(replayLines_, common::LogLevel::warning, [&] {
    return "Refused a packet from " + from.toString() + " of " + peerAddress_.toString() +
           ": it was received before";
  });
}

void Transport::fromCandidate(const common::SharedBytes& payload, const common::Endpoint& from,
                              common::WallTime now) {
  bool answered = false;
  for (std::size_t offset = 0; offset < payload.size();) {
    const auto [unit, consumed] = Header::unpack(payload, offset);
    // Without a parsed unit there is no length to step over, so the walk stops. Responses handled
    // before this point still count.
    if (!unit) {
      break;
    }
    const auto length = static_cast<std::size_t>(consumed);
    if (unit->header.messageClass == MessageClass::response) {
      // The call stands left of `||` so that it runs for every response; the other way round, the
      // first accepted answer would keep later ones from the Guarantor.
      answered = guarantor_->processIncomingMessage(payload.slice(offset, length), now) || answered;
    } else {
      // Counts units, not packets: a payload of data, response and request adds two.
      ++candidateDrops_;
    }
    offset += length;
  }
  if (!answered) {
    noteCandidate(from, now);
    return;
  }
  std::erase_if(candidates_, [&](const Candidate& c) { return c.endpoint == from; });
  rememberEndpoint(from, now);
  common::logInfo(common::lcLink(), "The link to " + peerAddress_.toString() + " sends to " +
                                        from.toString() + ": it answered");
}

void Transport::noteCandidate(const common::Endpoint& endpoint, common::WallTime now) {
  // A sender already listed keeps its first `since`, so sending more packets does not postpone its
  // expiry. When the list is full, a new sender is passed over without an event and gets another
  // chance with its next packet.
  if (candidates_.size() >= maxCandidates ||
      std::any_of(candidates_.begin(), candidates_.end(),
                  [&](const Candidate& c) { return c.endpoint == endpoint; })) {
    return;
  }
  candidates_.push_back({endpoint, now, std::nullopt});
  if (common::isLoggable(common::lcLink(), common::LogLevel::fine)) {
    common::logDebug(common::lcLink(),
                     "The link to " + peerAddress_.toString() + " heard " + endpoint.toString() +
                         ", which is not an endpoint: it is asked to answer first");
  }
  // Announced after it is stored, so that a listener calling confirm straight away finds the
  // candidate.
  candidateEvents_.add(endpoint);
}

void Transport::deliver(const common::SharedBytes& payload, const common::Endpoint& from) {
  if (disposed_) {
    return;
  }
  deliverAt(payload, from, MonotonicClock::now());
}

void Transport::deliverAt(const common::SharedBytes& payload, const common::Endpoint& from,
                          common::WallTime now) {
  // Anyone who recorded a packet can send it again from anywhere; only news from the peer shows
  // where the peer is.
  if (guarantor_->processIncomingMessage(payload, now)) {
    rememberEndpoint(from, now);
  }
}

std::vector<Transport::HeardEndpoint>::iterator Transport::findEndpoint(
    const common::Endpoint& endpoint) {
  return std::find_if(endpoints_.begin(), endpoints_.end(),
                      [&](const HeardEndpoint& e) { return e.endpoint == endpoint; });
}

void Transport::rememberEndpoint(const common::Endpoint& endpoint, common::WallTime now) {
  const auto known = findEndpoint(endpoint);
  if (known != endpoints_.end()) {
    known->lastHeard = now;
    return;
  }
  // Room is made before the insertion, so the list stays within maxEndpoints. With eight endpoints
  // of which the stalest was heard at 4 s, a ninth replaces that one and goes to the end, which
  // keeps the order of first hearing.
  if (endpoints_.size() >= maxEndpoints) {
    endpoints_.erase(std::min_element(
        endpoints_.begin(), endpoints_.end(),
        [](const HeardEndpoint& a, const HeardEndpoint& b) { return a.lastHeard < b.lastHeard; }));
  }
  endpoints_.push_back({endpoint, now});
}

void Transport::onTick() {
  const common::WallTime now = MonotonicClock::now();
  guarantor_->update(now);
  if (!confirmSenders_) {
    return;
  }
  std::erase_if(candidates_, [&](const Candidate& c) { return now - c.since > receiveWindow; });
  // The newest time is copied out first because erase_if moves elements while it runs. Whatever
  // was heard last survives any silence, so the link keeps a destination: if two endpoints were
  // last heard two and three windows ago, only the second is removed.
  if (endpoints_.size() > 1) {
    const common::WallTime newest =
        std::max_element(endpoints_.begin(), endpoints_.end(),
                         [](const HeardEndpoint& a, const HeardEndpoint& b) {
                           return a.lastHeard < b.lastHeard;
                         })
            ->lastHeard;
    std::erase_if(endpoints_, [&](const HeardEndpoint& e) {
      return e.lastHeard != newest && now - e.lastHeard > receiveWindow;
    });
  }
}

void Transport::onOutgoingUnit(const common::SharedBytes& unit) {
  // The message starts after five bytes, four of seq and one of class, so six is the least that
  // holds any of it. Parsing serves listeners only; a unit that fails to parse is still sent.
  if (outgoingMessages_.hasListeners() && unit.size() >= 6) {
    auto parsed = common::MessageInfoParser::parse(unit.slice(5));
    if (parsed.info) {
      outgoingMessages_.add(std::move(*parsed.info));
    } else {
      common::logDebug(common::lcLink(),
                       "Transport: failed to parse outgoing MessageInfo from guarantor bytes");
    }
  }
  if (const auto error = sealAndWrite(unit)) {
    common::logDebug(common::lcLink(), "Error sending message: " + error->format());
  }
}

const Transport::Candidate* Transport::confirmedBy(const common::SharedBytes& unit) const {
  // The size is tested before byte 4, the message class, is read.
  if (candidates_.empty() || unit.size() < static_cast<std::size_t>(kUnitHeaderSize) ||
      unit.data()[4] != static_cast<std::uint8_t>(MessageClass::request)) {
    return nullptr;
  }
  const std::uint8_t* bytes = unit.data();
  // The seq is little-endian: bytes 44, 1, 0, 0 give 44 + 256 = 300. Widening each byte first
  // keeps the shift by 24 out of the sign bit of an int.
  const std::uint32_t seq =
      static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
      (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
  // An empty confirmSeq equals no number, not even 0, so candidates not yet asked are passed over.
  const auto found = std::find_if(candidates_.begin(), candidates_.end(),
                                  [seq](const Candidate& c) { return c.confirmSeq == seq; });
  return found == candidates_.end() ? nullptr : &*found;
}

common::QxErrorPtr Transport::sealAndWrite(const common::SharedBytes& unit) {
  const QXPacket plain{static_cast<std::uint32_t>(localAddress_.manetAddress),
                       static_cast<std::uint32_t>(peerAddress_.manetAddress),
                       kLinkProto,
                       0,
                       true,
                       unit};
  // Sealed once per unit, so every endpoint gets the same bytes under the same nonce. The next
  // unit overwrites sealed_.
  if (auto error = encryptor_->sealDatagram(plain, sealed_)) {
    return error;
  }
  if (const Candidate* candidate = confirmedBy(unit)) {
    return write(candidate->endpoint);
  }
  std::string failures;
  // One failed endpoint does not stop the others; the failures are gathered into a single error.
  // With no endpoints, nothing is written and null is returned.
  for (const auto& heard : endpoints_) {
    if (write(heard.endpoint)) {
      failures += heard.endpoint.toString() + " ";
    }
  }
  if (!failures.empty()) {
    return common::InternalError::create("Error sending to: " + failures);
  }
  return nullptr;
}

common::QxErrorPtr Transport::write(const common::Endpoint& endpoint) {
  auto error = udpRouter_.writeDatagram(endpoint.address, endpoint.port, peerAddress_, sealed_);
  if (error) {
    common::logDebug(common::lcLink(), error->format());
  }
  return error;
}

void Transport::dispose() {
  if (disposed_) {
    return;
  }
  // Set before the teardown, so that a call arriving during it, such as deliver, confirm or a
  // second dispose, turns back at once.
  disposed_ = true;
  outgoingMessages_.close();
  candidateEvents_.close();
  // The timer and the subscriptions stop before the Guarantor is disposed, so no tick, packet or
  // outgoing unit is handled once it is.
  guarantorUpdateTimer_.cancel();
  qxPacketSub_.cancel();
  guarantorSub_.cancel();
  guarantor_->dispose();
  udpRouter_.removeStream(peerAddress_);
}

}  // namespace pylox
