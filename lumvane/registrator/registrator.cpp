#include "lumvane/registrator/registrator.h"

#include <algorithm>
#include <utility>

#include "common/key/generator.h"
#include "common/logger/logger.h"
#include "common/time/monotonic_clock.h"
#include "lumvane/registrator/node_registration_finish_response.h"
#include "pylox_transport/src/aes_cipher.h"
#include "pylox_transport/src/guarantor.h"
#include "zaddle/zaddle_protocol_message.h"

namespace lumvane {
namespace {

using common::InternalError;
using common::NodeAddress;

// The drones' registration address: every offer is sent to it.
constexpr std::uint32_t kRegistrationAddress = 0xFFFFFFFF;
// Longer windows would overflow the timers' microsecond counts.
constexpr std::int64_t kMaxWindowSeconds = 100LL * 365 * 24 * 3600;

// Clears a flag however the scope is left, a cancelled coroutine included.
class FlagReset {
 public:
  explicit FlagReset(bool& flag) : flag_(flag) { flag_ = true; }
  FlagReset(const FlagReset&) = delete;
  FlagReset& operator=(const FlagReset&) = delete;
  ~FlagReset() { flag_ = false; }

 private:
  bool& flag_;
};

// The pattern's answer without a regular expression, which a long serial would drive into deep
// recursion: one or more characters other than "." and then a ".".
bool isRegistrableSerial(std::string_view serial) {
  return !serial.empty() && serial.front() != '.' && serial.find('.') != std::string_view::npos;
}

// At most kMaxLoggedSerial characters, never a UTF-8 sequence cut in half, escaped so that a
// serial cannot forge log lines.
std::string loggableSerial(std::string_view serial) {
  std::size_t characters = 0;
  std::size_t end = 0;
  for (; end < serial.size(); ++end) {
    const bool continuation = (static_cast<unsigned char>(serial[end]) & 0xC0) == 0x80;
    if (!continuation && ++characters > Registrator::kMaxLoggedSerial) {
      break;
    }
  }
  return common::escapeControlCharacters(serial.substr(0, end));
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

}  // namespace

Registrator::Registrator(OnDroneRegistered onDroneRegistered, RegistratorOptions options)
    : router_(true, std::move(options.socketFactory)),
      onDroneRegistered_(std::move(onDroneRegistered)),
      offerTarget_(std::move(options.offerTarget)) {}

Registrator::~Registrator() = default;

common::Task<void> Registrator::start() {
  if (starting_ || subscription_.active()) {
    co_return;
  }
  if (config_.networkInterfaceIp.empty() || config_.networkInterfaceIp == "0.0.0.0") {
    common::logError(
        common::lcRegistration(),
        "Registration needs the address of a network interface: no drone could reach the "
        "endpoint of the offer");
    co_return;
  }
  const FlagReset starting(starting_);
  const std::uint64_t window = ++window_;
  releaseLinks(false);
  auto key = common::generateKey();
  if (!key.ok()) {
    co_return;
  }
  registrationKey_ = std::move(key).value();
  const auto bound = co_await router_.start(config_.udpConfig);
  if (window != window_) {
    router_.stop();
    co_return;
  }
  if (bound) {
    common::logError(common::lcRegistration(), bound->format());
    co_return;
  }
  auto cipher = pylox::AesGcmCipher::fromHexKey(registrationKey_);
  if (!cipher.ok() || !cipher.value()) {
    const common::QxErrorPtr error =
        cipher.ok() ? InternalError::create("Failed to create registration cipher")
                    : cipher.error();
    common::logError(common::lcRegistration(), error->format());
    router_.stop();
    co_return;
  }
  encryptor_ = std::make_shared<const pylox::QXPacketEncryptor>(cipher.value());
  subscription_ = router_.defaultStream().listen(
      [this](const pylox::QXPacketWithEndpoint& item) { onPacket(item); },
      [](const common::QxErrorPtr& error) {
        common::logError(common::lcRegistration(), "Registration UDP stream error", error,
                         error ? error->stackTraceString() : std::string());
      });
  startBroadcast();
}

void Registrator::startBroadcast() {
  stopBroadcast();
  registrationActive_.set(true);
  korvesta::UtmRegistrationMsg offer;
  offer.utmManetAddr = config_.manetAddress;
  for (std::size_t i = 0; i < offer.manetKey.size(); ++i) {
    offer.manetKey[i] =
        hexDigit(registrationKey_[2 * i]) * 16 + hexDigit(registrationKey_[2 * i + 1]);
  }
  offer.manetEndpoint = config_.networkInterfaceIp + ":" + std::to_string(router_.localPort());
  auto frame = zaddle::ZaddleProtocolMessage::of(korvesta::UtmRegistrationMsg::kMessageId, offer)
                   .serialize();
  if (!frame.ok()) {
    common::logError(common::lcRegistration(), frame.error()->format());
    stopBroadcast();
    return;
  }
  offerFrame_ = std::move(frame).value();
  if (const auto error = broadcast()) {
    common::logError(common::lcRegistration(), error->format());
  }
  offerTimer_ = common::Scheduler::current().every(kOfferInterval, [this] {
    if (const auto error = broadcast()) {
      common::logError(common::lcRegistration(), error->format());
    }
  });
  const auto seconds = std::clamp<std::int64_t>(config_.timeoutSeconds, 0, kMaxWindowSeconds);
  stopTimer_ = common::Scheduler::current().after(std::chrono::seconds(seconds),
                                                  [this] { scope_.spawn(stop()); });
}

void Registrator::stopBroadcast() {
  registrationActive_.set(false);
  offerTimer_.cancel();
  stopTimer_.cancel();
}

common::QxErrorPtr Registrator::broadcast() {
  const std::int64_t seq = offerSequence_++;
  const pylox::Header header{pylox::MessageClass::data, seq};
  const pylox::QXPacket packet{static_cast<std::uint32_t>(config_.manetAddress),
                               kRegistrationAddress,
                               pylox::kLinkProto,
                               0,
                               false,
                               common::SharedBytes(header.packFrame(offerFrame_))};
  return router_.writeTo(offerTarget_.address, offerTarget_.port, packet);
}

void Registrator::onPacket(const pylox::QXPacketWithEndpoint& item) {
  if (!item.packet.encrypted || !encryptor_) {
    return;
  }
  const NodeAddress node(item.packet.src);
  // A node with a link hears from it on its own stream.
  if (nodes_.contains(node)) {
    return;
  }
  if (nodes_.size() >= kMaxNodesPerWindow) {
    if (const auto suppressed = ignoredNodeLines_.allow()) {
      common::logDebug(
          common::lcRegistration(),
          common::withSuppressedNote(
              "Registration window is full, ignoring node " + node.toString(), *suppressed));
    }
    return;
  }
  // Opened before anything is made for the node, so that packets under another key cost nothing.
  auto opened = encryptor_->decrypt(item.packet);
  if (!opened.ok()) {
    if (const auto suppressed = refusedPacketLines_.allow()) {
      common::logError(
          common::lcRegistration(),
          common::withSuppressedNote("Failed to decrypt registration packet", *suppressed),
          opened.error());
    }
    return;
  }
  auto link = std::make_unique<NodeLink>();
  link->id = ++lastLinkId_;
  link->transport =
      std::make_unique<pylox::Transport>(encryptor_, std::make_unique<pylox::Guarantor>(),
                                         NodeAddress(config_.manetAddress), node, router_);
  link->requests = link->transport->requestStream().listen(
      [this, node](const pylox::IncomingRequest& request) { onRequest(node, request); });
  pylox::Transport& transport = *link->transport;
  nodes_.emplace(node, std::move(link));
  // The request is new, so the link learns the node's endpoint from it like any other packet.
  transport.deliverOpened(item.packet, opened.value().payload, item.endpoint);
}

void Registrator::onRequest(NodeAddress node, const pylox::IncomingRequest& request) {
  const auto found = nodes_.find(node);
  // Once the window is over, only repeats are answered, from the stored responses.
  if (found == nodes_.end() || !subscription_.active()) {
    return;
  }
  NodeLink& link = *found->second;
  if (link.busy || request.info.id() != korvesta::RegistrationRequest::kMessageId) {
    return;
  }
  link.busy = true;
  auto decoded = korvesta::RegistrationRequest::deserialize(request.info.payload());
  if (!decoded.message) {
    const std::string text =
        decoded.error ? decoded.error->toString() : std::string("Undecodable registration request");
    common::logError(common::lcRegistration(), text);
    link.stage = Stage::failed;
    request.completer.complete(pylox::ResponseOutcome(InternalError::create(text)));
    return;
  }
  link.stage = Stage::registering;
  link.requestArrivedAt = common::MonotonicClock::now();
  scope_.spawn(serve(node, link.id, request, std::move(*decoded.message)));
}

common::Task<void> Registrator::serve(NodeAddress node, std::uint64_t linkId,
                                      pylox::IncomingRequest request,
                                      korvesta::RegistrationRequest decoded) {
  RegistrationWithConnectionInfo info;
  info.request = std::move(decoded);
  info.node = node;
  auto result = co_await registerNode(std::move(info));
  NodeLink* link = findLink(node, linkId);
  if (!result.ok()) {
    common::logError(common::lcRegistration(), result.error()->format());
    if (link != nullptr) {
      link->stage = Stage::failed;
    }
    request.completer.complete(pylox::ResponseOutcome(result.error()));
    co_return;
  }
  auto answer =
      std::make_shared<const zaddle::ZaddleProtocolMessage>(zaddle::ZaddleProtocolMessage::of(
          korvesta::NodeConfig::kMessageId, std::move(result).value()));
  request.completer.complete(
      pylox::ResponseOutcome(std::shared_ptr<const common::ProtocolMessage>(std::move(answer))));
  if (link != nullptr) {
    link->busy = false;
    link->stage = Stage::answered;
  }
}

common::Task<common::Result<korvesta::NodeConfig>> Registrator::registerNode(
    RegistrationWithConnectionInfo info) {
  auto nodeKey = common::generateKey();
  if (!nodeKey.ok()) {
    co_return nodeKey.error();
  }
  auto keyTexts = generateKeyShapedTexts();
  if (!keyTexts.ok()) {
    co_return keyTexts.error();
  }
  common::logInfo(common::lcRegistration(), "Registering node with serial number: " +
                                                loggableSerial(info.request.nodeSerial));
  if (!isRegistrableSerial(info.request.nodeSerial)) {
    co_return InternalError::create("Invalid serial number");
  }
  RegisteredDrone drone;
  drone.encryptionKey = nodeKey.value();
  drone.node = info.node;
  drone.createdAt = common::wallNow();
  if (handingOff_) {
    const common::Completer<void> turn;
    handOffQueue_.push_back(turn);
    co_await turn;
  }
  handingOff_ = true;
  const HandOffTurn handOff(*this);
  const bool stored = co_await onDroneRegistered_(drone);
  common::logInfo(common::lcRegistration(), "Triggered onDroneRegistered callback");
  if (!stored) {
    co_return InternalError::create("Registered drone was not stored, so it gets no configuration");
  }
  NodeRegistrationFinishResponse response;
  response.nodeManetAddr = info.node.toString();
  response.nodeManetKey = nodeKey.value();
  response.nodePublicKey = keyTexts.value().publicKey;
  response.nodePrivateKey = keyTexts.value().privateKey;
  response.utmInetAddr =
      config_.networkInterfaceIp + ":" + std::to_string(config_.telemetryListenPort);
  response.utmManetAddr = NodeAddress(config_.manetAddress).toString();
  response.firmwareUpdaterUrl = config_.firmwareUpdaterUrl;
  korvesta::NodeConfig nodeConfig;
  nodeConfig.jsonConfigStr = response.encode();
  co_return nodeConfig;
}

Registrator::NodeLink* Registrator::findLink(NodeAddress node, std::uint64_t linkId) {
  const auto found = nodes_.find(node);
  return found != nodes_.end() && found->second->id == linkId ? found->second.get() : nullptr;
}

common::Task<void> Registrator::stop() {
  ++window_;
  stopBroadcast();
  subscription_.cancel();
  releaseLinks(true);
  co_return;
}

void Registrator::releaseLinks(bool keepAnswered) {
  lingerTimer_.cancel();
  const common::WallTime now = common::MonotonicClock::now();
  std::optional<common::WallTime> lingerUntil;
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    const NodeLink& link = *it->second;
    const bool served = link.stage == Stage::registering || link.stage == Stage::answered;
    const auto expiry =
        link.requestArrivedAt
            ? std::optional(*link.requestArrivedAt + pylox::Guarantor::kIncomingRequestLifetime)
            : std::nullopt;
    if (keepAnswered && served && expiry && *expiry > now) {
      lingerUntil = std::max(lingerUntil.value_or(*expiry), *expiry);
      ++it;
      continue;
    }
    disposeLink(*it->second);
    it = nodes_.erase(it);
  }
  if (!lingerUntil) {
    router_.stop();
    return;
  }
  lingerTimer_ =
      common::Scheduler::current().after(*lingerUntil - now, [this] { releaseLinks(false); });
}

void Registrator::passHandOff() {
  if (handOffQueue_.empty()) {
    handingOff_ = false;
    return;
  }
  const common::Completer<void> next = handOffQueue_.front();
  handOffQueue_.pop_front();
  next.complete();
}

void Registrator::disposeLink(NodeLink& link) {
  link.requests.cancel();
  link.transport->dispose();
}

common::Task<void> Registrator::applyConfig(RegistratorConfig config) {
  co_await stop();
  config_ = std::move(config);
}

common::Task<void> Registrator::dispose() {
  co_await stop();
  releaseLinks(false);
}

}  // namespace lumvane
