/*
 * Plays the drones' side of registration on the current scheduler. The listening socket records
 * offers, and the first usable one makes every configured drone send its request, either sealed
 * through a temporary SimDrone or plain from the listening socket. An accepted answer to a sealed
 * request stops that drone's repeats and stores the configuration, and a later turn replaces the
 * temporary SimDrone with one using the new key. In the sealed path one index names the same drone
 * in the registrations, requesters and repeat timers.
 */
#include "tools/simdrone/registration_client.h"

#include <nlohmann/json.hpp>

#include <charconv>

namespace simdrone {
namespace {

constexpr common::Duration kNeverResend = std::chrono::hours(24 * 365);

common::Duration nowOnLoop() { return common::Scheduler::current().now(); }

std::string hexOf(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    // High half first, so 0x3F becomes "3F".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

}  // namespace

const std::vector<std::string>& RegistrationClient::nodeConfigKeys() {
  // The order matters: onAnswer compares the received keys with this list element by element.
  static const std::vector<std::string> keys{
      "node_manet_addr", "node_manet_key", "node_public_key", "node_private_key",
      "utm_public_key",  "utm_inet_addr",  "utm_manet_addr",  "firmware_updater_url"};
  return keys;
}

common::Result<std::unique_ptr<RegistrationClient>> RegistrationClient::start(
    RegistrationClientConfig config) {
  // The constructor is private, so make_unique cannot be used. The object stays at one heap
  // address, which keeps the raw pointer in the socket's callback valid when the unique_ptr is
  // moved out.
  std::unique_ptr<RegistrationClient> client(new RegistrationClient(std::move(config)));
  auto socket = SimSocket::bind(client->config_.host, client->config_.offerPort,
                                [raw = client.get()](Bytes datagram, const std::string&,
                                                     std::uint16_t) { raw->onDatagram(datagram); });
  if (!socket.ok()) {
    return socket.error();
  }
  client->socket_ = std::move(socket).value();
  return client;
}

// Expires the weak pointers held by the answer and link callbacks before the other members go, so
// a late callback finds nothing to call.
RegistrationClient::~RegistrationClient() { alive_.reset(); }

DatagramTotals RegistrationClient::datagrams() const {
  // Starts from the listening socket plus the counts saved by link, so the totals do not drop when
  // a requester is replaced.
  DatagramTotals totals{socket_->datagramsSent() + retired_.sent,
                        socket_->datagramsReceived() + retired_.received};
  const auto add = [&totals](const SimDrone& drone) {
    totals.sent += drone.counters().datagramsSent;
    totals.received += drone.counters().datagramsReceived;
  };
  for (const auto& requester : requesters_) {
    // A slot is null when its SimDrone failed to start or link has already released it.
    if (requester) {
      add(*requester);
    }
  }
  for (const Registration& registration : registrations_) {
    if (registration.linked) {
      add(*registration.linked);
    }
  }
  return totals;
}

void RegistrationClient::onDatagram(const Bytes& datagram) {
  const auto packet = decodeDatagram(datagram);
  const auto units = packet ? decodeUnits(packet->payload) : std::vector<Unit>();
  // Only the first unit of a datagram is examined; a failure at any decoding stage ends as no
  // offer and is counted as ignored.
  const auto offer = units.empty() || units.front().frame.id != kOfferId
                         ? std::nullopt
                         : decodeOffer(units.front().frame.payload);
  if (!offer) {
    ++ignored_;
    return;
  }
  const Unit& unit = units.front();
  offers_.push_back(
      {packet->src, packet->dst, packet->encrypted, unit.seq, unit.unitClass, *offer, nowOnLoop()});
  // A non-empty registrations_ means an offer was already taken, so later ones are only recorded.
  // Encrypted offers are recorded too, but not answered.
  if (config_.answerOffers && registrations_.empty() && !packet->encrypted) {
    registerAll(*offer);
  }
}

Frame RegistrationClient::request() const {
  return {kRegistrationRequestId, encodeRegistrationRequest(config_.serial)};
}

void RegistrationClient::registerAll(const OfferMessage& offer) {
  // Parsed before any registration is added: an unreadable endpoint leaves the list empty, and the
  // next offer can still be answered.
  const auto station = parseHostPort(offer.endpoint);
  if (!station) {
    return;
  }
  for (int i = 0; i < config_.drones; ++i) {
    Registration registration;
    // Consecutive addresses: node 10 with three drones gives 10, 11 and 12.
    registration.node = config_.node + static_cast<std::uint32_t>(i);
    registrations_.push_back(std::move(registration));
  }
  if (config_.sealing == RequestSealing::unencrypted) {
    sendPlain(offer, *station);
    return;
  }
  // Sized before the first send, because the timers and callbacks reach their slots by index.
  requesters_.resize(registrations_.size());
  repeats_.resize(registrations_.size());
  for (std::size_t i = 0; i < registrations_.size(); ++i) {
    sendSealed(i, offer, *station);
  }
}

void RegistrationClient::sendSealed(std::size_t index, const OfferMessage& offer,
                                    const HostPort& station) {
  std::array<std::uint8_t, 16> key = offer.key;
  if (config_.sealing == RequestSealing::wrongKey) {
    for (auto& byte : key) {
      // Flipping all bits makes every byte differ from the offer's key: 0x3A becomes 0xC5.
      byte = static_cast<std::uint8_t>(byte ^ 0xFF);
    }
  }
  SimDroneConfig drone;
  drone.node = registrations_[index].node;
  drone.stationNode = offer.stationNode;
  drone.keyHex = hexOf(key);
  drone.host = config_.host;
  drone.stationHost = station.host;
  drone.stationPort = station.port;
  // The client repeats the request itself, at its own interval rather than on the drone's tick.
  drone.resendInterval = kNeverResend;
  drone.maxResends = 0;
  drone.modelStation = false;
  auto started = SimDrone::start(drone);
  // A drone that fails to start keeps an empty slot and no request times; the others still
  // register.
  if (!started.ok()) {
    return;
  }
  requesters_[index] = std::move(started).value();
  // Set before the request goes out, so the plan is in place when the answer arrives.
  requesters_[index]->setInboundFaults(config_.inboundFaults);
  registrations_[index].firstRequestAt = nowOnLoop();
  registrations_[index].requestCopiesAt.push_back(nowOnLoop());
  if (config_.repeat) {
    repeats_[index] = common::Scheduler::current().every(config_.repeatInterval, [this, index] {
      // A copy is logged only when replay reports success, so requestCopiesAt leaves out failed
      // attempts.
      if (requesters_[index] && requesters_[index]->replay(0)) {
        registrations_[index].requestCopiesAt.push_back(nowOnLoop());
      }
    });
  }
  requesters_[index]->sendRequest(request(), [weak = std::weak_ptr<RegistrationClient*>(alive_),
                                              index](std::optional<Frame> response) {
    if (const auto alive = weak.lock()) {
      (*alive)->onAnswer(index, std::move(response));
    }
  });
}

void RegistrationClient::sendPlain(const OfferMessage& offer, const HostPort& station) {
  // Captures the station by value because the timer runs this after the offer and the parsed
  // endpoint have gone out of scope.
  const auto sendAll = [this, stationNode = offer.stationNode, station] {
    for (Registration& registration : registrations_) {
      const Packet packet{registration.node,
                          stationNode,
                          kLinkProto,
                          0,
                          false,
                          encodeUnit(1, UnitClass::request, request())};
      socket_->send(encodeDatagram(packet), station.host, station.port);
      registration.requestCopiesAt.push_back(nowOnLoop());
    }
  };
  for (Registration& registration : registrations_) {
    registration.firstRequestAt = nowOnLoop();
  }
  sendAll();
  if (config_.repeat) {
    // One timer is enough here, since sendAll walks all the registrations.
    repeats_.resize(1);
    repeats_[0] = common::Scheduler::current().every(config_.repeatInterval, sendAll);
  }
}

void RegistrationClient::onAnswer(std::size_t index, std::optional<Frame> response) {
  // A missing or different answer changes nothing, and the repeat timer keeps running.
  if (!response || response->id != kNodeConfigId) {
    return;
  }
  auto json = decodeNodeConfig(response->payload);
  if (!json) {
    return;
  }
  repeats_[index].cancel();
  Registration& registration = registrations_[index];
  registration.answeredAt = nowOnLoop();
  // With exceptions off, bad JSON gives a value that is not an object instead of throwing. The
  // ordered type keeps the keys as they came; the plain one would sort them and defeat the order
  // check.
  const auto document = nlohmann::ordered_json::parse(*json, nullptr, false);
  if (document.is_object()) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : document.items()) {
      keys.push_back(key);
    }
    // A missing, extra or swapped key makes this false.
    registration.keyOrderOk = keys == nodeConfigKeys();
  }
  // Moved only after the parse above has read the text; link parses it again from here.
  registration.json = std::move(*json);
  // The requester is inside its own callback: it goes on a later turn.
  common::Scheduler::current().post([weak = std::weak_ptr<RegistrationClient*>(alive_), index] {
    if (const auto alive = weak.lock()) {
      (*alive)->link(index);
    }
  });
}

void RegistrationClient::link(std::size_t index) {
  if (requesters_[index]) {
    // The counters must be saved before the reset below, which destroys them with the requester.
    retired_.sent += requesters_[index]->counters().datagramsSent;
    retired_.received += requesters_[index]->counters().datagramsReceived;
  }
  requesters_[index].reset();
  Registration& registration = registrations_[index];
  const auto document = nlohmann::ordered_json::parse(*registration.json, nullptr, false);
  const auto text = [&document](const char* key) -> std::string {
    // Anything that is not an object, a missing key and a non-string value all read as empty text.
    const auto found = document.is_object() ? document.find(key) : document.end();
    return found != document.end() && found->is_string() ? found->get<std::string>()
                                                         : std::string();
  };
  const auto station = parseHostPort(text("utm_inet_addr"));
  const std::string stationText = text("utm_manet_addr");
  std::uint32_t stationNode = 0;
  const auto [end, error] =
      std::from_chars(stationText.data(), stationText.data() + stationText.size(), stationNode, 16);
  // The whole address must be hexadecimal without a prefix: "1F" gives 31, while "0x1F" stops at
  // the x and is refused. On refusal the registration keeps its answer time and JSON but has no
  // link.
  if (!station || stationText.empty() || error != std::errc() ||
      end != stationText.data() + stationText.size()) {
    return;
  }
  SimDroneConfig drone;
  drone.node = registration.node;
  drone.stationNode = stationNode;
  drone.keyHex = text("node_manet_key");
  drone.host = config_.host;
  drone.stationHost = station->host;
  drone.stationPort = station->port;
  drone.modelStation = false;
  auto started = SimDrone::start(drone);
  if (started.ok()) {
    registration.linked = std::move(started).value();
  }
}

}  // namespace simdrone
