#include "pylox_transport/src/transport.h"

#include <algorithm>

#include "common/logger/logger.h"
#include "common/time/monotonic_clock.h"
#include "pylox_transport/src/limited_log.h"

namespace pylox {

using common::MonotonicClock;

Transport::Transport(std::shared_ptr<const QXPacketEncryptor> encryptor,
                     std::unique_ptr<Guarantor> guarantor, common::NodeAddress localAddress,
                     common::NodeAddress peerAddress, UDPRouter& udpRouter)
    : localAddress_(localAddress),
      peerAddress_(peerAddress),
      encryptor_(std::move(encryptor)),
      guarantor_(std::move(guarantor)),
      udpRouter_(udpRouter) {
  const auto logStreamError = [](const common::QxErrorPtr& error) {
    common::logDebug("", error, error ? error->stackTraceString() : std::string{});
  };
  qxPacketSub_ =
      udpRouter_.getCreateStream(peerAddress_)
          .listen([this](const QXPacketWithEndpoint& item) { onPacket(item); }, logStreamError);
  guarantorSub_ = guarantor_->outgoingBytes().listen(
      [this](const common::SharedBytes& unit) { onOutgoingUnit(unit); }, logStreamError);
  guarantorUpdateTimer_ = common::Scheduler::current().every(
      tickInterval, [this] { guarantor_->update(MonotonicClock::now()); });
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

void Transport::onPacket(const QXPacketWithEndpoint& item) {
  if (!item.packet.encrypted) {
    return;
  }
  auto opened = encryptor_->decryptInto(item.packet, plaintexts_);
  if (!opened.ok()) {
    if (const auto suppressed = decryptFailures_.allow()) {
      common::logDebug(common::withSuppressedNote("Failed to decrypt message", *suppressed),
                       opened.error());
    }
    return;
  }
  deliverOpened(item.packet, opened.value().payload, item.endpoint);
}

void Transport::deliverOpened(const QXPacket& sealed, const common::SharedBytes& payload,
                              const common::Endpoint& from) {
  if (disposed_ || sealed.payload.size() < kGcmNonceSize) {
    return;
  }
  const auto nonce = sealed.payload.span().first<kGcmNonceSize>();
  if (seenNonces_.admit(nonce, MonotonicClock::now()) == NonceAdmission::seen) {
    ++replaysRefused_;
    logErrorLimited(replayLines_, [&] {
      return "Refused a packet from " + from.toString() + " of " + peerAddress_.toString() +
             ": it was received before";
    });
    return;
  }
  deliver(payload, from);
}

void Transport::deliver(const common::SharedBytes& payload, const common::Endpoint& from) {
  if (disposed_) {
    return;
  }
  // Anyone who recorded a packet can send it again from anywhere; only news from the peer shows
  // where the peer is.
  if (guarantor_->processIncomingMessage(payload, MonotonicClock::now())) {
    rememberEndpoint(from);
  }
}

void Transport::rememberEndpoint(const common::Endpoint& endpoint) {
  const common::WallTime now = MonotonicClock::now();
  const auto known = std::find_if(endpoints_.begin(), endpoints_.end(),
                                  [&](const HeardEndpoint& e) { return e.endpoint == endpoint; });
  if (known != endpoints_.end()) {
    known->lastHeard = now;
    return;
  }
  if (endpoints_.size() >= maxEndpoints) {
    endpoints_.erase(std::min_element(
        endpoints_.begin(), endpoints_.end(),
        [](const HeardEndpoint& a, const HeardEndpoint& b) { return a.lastHeard < b.lastHeard; }));
  }
  endpoints_.push_back({endpoint, now});
}

void Transport::onOutgoingUnit(const common::SharedBytes& unit) {
  if (outgoingMessages_.hasListeners() && unit.size() >= 6) {
    auto parsed = common::MessageInfoParser::parse(unit.slice(5));
    if (parsed.info) {
      outgoingMessages_.add(std::move(*parsed.info));
    } else {
      common::logDebug("Transport: failed to parse outgoing MessageInfo from guarantor bytes");
    }
  }
  if (const auto error = sealAndWrite(unit)) {
    common::logDebug("Error sending message: " + error->format());
  }
}

common::QxErrorPtr Transport::sealAndWrite(const common::SharedBytes& unit) {
  const QXPacket plain{static_cast<std::uint32_t>(localAddress_.manetAddress),
                       static_cast<std::uint32_t>(peerAddress_.manetAddress),
                       kLinkProto,
                       0,
                       true,
                       unit};
  if (auto error = encryptor_->sealDatagram(plain, sealed_)) {
    return error;
  }
  std::string failures;
  for (const auto& heard : endpoints_) {
    if (const auto error = udpRouter_.writeDatagram(heard.endpoint.address, heard.endpoint.port,
                                                    peerAddress_, sealed_)) {
      common::logDebug(error->format());
      failures += heard.endpoint.toString() + " ";
    }
  }
  if (!failures.empty()) {
    return common::InternalError::create("Error sending to: " + failures);
  }
  return nullptr;
}

void Transport::dispose() {
  if (disposed_) {
    return;
  }
  disposed_ = true;
  outgoingMessages_.close();
  guarantorUpdateTimer_.cancel();
  qxPacketSub_.cancel();
  guarantorSub_.cancel();
  guarantor_->dispose();
  udpRouter_.removeStream(peerAddress_);
}

}  // namespace pylox
