/*
 * Plays the drone's end of the link on the current scheduler. Outgoing frames are numbered,
 * sealed, kept in the history and passed through the outbound fault injector to a socket; the
 * deliberately bad datagrams and replays skip the injector. Incoming datagrams are opened and
 * counted first, then go through the inbound injector, unless its plan is clean, and reach the
 * data handler, a responder or the waiting request. Requests wait in a map until a response or the
 * periodic tick ends them, and received requests stay known for a while so that repeats get the
 * stored response. Callbacks run only after the maps are in order, since they may call back into
 * the drone.
 */
#include "tools/simdrone/sim_drone.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace simdrone {
namespace {

// Recent data seqs kept per message id to spot repeats.
constexpr std::size_t kRecentDataPerId = 1024;

common::Duration nowOnLoop() { return common::Scheduler::current().now(); }

}  // namespace

common::Result<std::unique_ptr<SimDrone>> SimDrone::start(SimDroneConfig config) {
  auto sealer = Sealer::fromHexKey(config.keyHex);
  if (!sealer.ok()) {
    return sealer.error();
  }
  // The drone is on the heap before the socket and ticker capture its raw pointer, so that address
  // stays valid when the unique_ptr is handed to the caller.
  std::unique_ptr<SimDrone> drone(new SimDrone(std::move(config), std::move(sealer).value()));
  auto socket = SimSocket::bind(
      drone->config_.host, drone->config_.port,
      [raw = drone.get()](Bytes datagram, const std::string& host, std::uint16_t port) {
        raw->onDatagram(std::move(datagram), host, port);
      });
  if (!socket.ok()) {
    return socket.error();
  }
  drone->primary_ = std::move(socket).value();
  // Pending requests are looked at five times per resend interval, as the station does.
  const common::Duration tickPeriod =
      std::max(drone->config_.resendInterval / 5, common::Duration(1000));
  // The default 500 ms interval gives a tick every 100 ms; the lower bound keeps a tiny or zero
  // interval from producing a zero period.
  drone->ticker_ =
      common::Scheduler::current().every(tickPeriod, [raw = drone.get()] { raw->tick(); });
  return drone;
}

// The base is one below the first seq because nextDataSeq() adds one: a firstDataSeq of 100 gives
// base 99 and a first unit numbered 100. Zero is treated like 1.
SimDrone::SimDrone(SimDroneConfig config, Sealer sealer)
    : config_(std::move(config)),
      sealer_(std::move(sealer)),
      outbound_(config_.seed, [this](const WireItem& item) { toWire(item, sendFromSecondary_); }),
      // Each direction draws from a stream of its own, so a plan on one leaves the other's fates.
      inbound_(config_.seed ^ 0x9E3779B97F4A7C15ULL,
               [this](const WireItem& item) { process(item); }),
      dataSeqBase_(config_.firstDataSeq > 0 ? config_.firstDataSeq - 1 : 0),
      alive_(std::make_shared<SimDrone*>(this)) {}

// Dropping alive_ expires the weak pointers held by outstanding replies, so a responder that
// answers after destruction does nothing.
SimDrone::~SimDrone() {
  ticker_.cancel();
  alive_.reset();
}

void SimDrone::setStation(const std::string& host, std::uint16_t port) {
  config_.stationHost = host;
  config_.stationPort = port;
}

void SimDrone::setResponder(std::uint8_t requestId, Responder responder) {
  responders_[requestId] = std::move(responder);
}

// Only looks at the next number; sendData() is what stores it. The one-off senders rely on this to
// leave the numbering untouched.
std::uint32_t SimDrone::nextDataSeq(std::uint8_t id) const {
  const auto it = dataSeq_.find(id);
  return (it == dataSeq_.end() ? dataSeqBase_ : it->second) + 1;
}

// The packet is filled in before aadOf() reads it, and the payload goes in last because sealing
// needs the AAD first.
std::optional<Bytes> SimDrone::seal(const Bytes& plaintext, const Sealer& sealer) const {
  Packet packet{config_.node, config_.stationNode, kLinkProto, 0, true, {}};
  auto sealed = sealer.seal(aadOf(packet), plaintext);
  if (!sealed.ok()) {
    return std::nullopt;
  }
  packet.payload = std::move(sealed).value();
  return encodeDatagram(packet);
}

void SimDrone::sendUnit(UnitClass unitClass, std::uint32_t seq, const Frame& frame) {
  auto datagram = seal(encodeUnit(seq, unitClass, frame), sealer_);
  if (!datagram) {
    return;
  }
  WireItem item{std::move(*datagram), UnitKey{unitClass, frame.id, seq}};
  // Kept before the faults apply, so replay() can send a datagram whatever the injector does with
  // it.
  keepHistory(item);
  outbound_.submit(std::move(item));
}

void SimDrone::sendData(Frame frame) {
  const std::uint32_t seq = nextDataSeq(frame.id);
  dataSeq_[frame.id] = seq;
  sendUnit(UnitClass::data, seq, frame);
}

void SimDrone::sendRequest(Frame frame, RequestDone done) {
  const std::uint32_t seq = ++requestSeq_;
  auto datagram = seal(encodeUnit(seq, UnitClass::request, frame), sealer_);
  if (!datagram) {
    // A request that cannot be sealed fails at once, before sendRequest() returns, and never
    // becomes pending.
    if (done) {
      done(std::nullopt);
    }
    return;
  }
  ++counters_.requestsSent;
  const UnitKey key{UnitClass::request, frame.id, seq};
  // The entry copies the datagram before the item below moves it away. Resends repeat these exact
  // bytes, nonce included, and are not sealed anew.
  pending_[seq] = PendingRequest{*datagram, key, nowOnLoop(), 0, std::move(done)};
  WireItem item{std::move(*datagram), key};
  keepHistory(item);
  outbound_.submit(std::move(item));
}

// Waiting requests fail here because their seqs are about to be reused. recentData_ is kept, so
// station data already seen still counts as a duplicate.
void SimDrone::restartSequence() {
  dataSeq_.clear();
  dataSeqBase_ = 0;
  requestSeq_ = 0;
  known_.clear();
  // Moving the map out first lets a callback send a new request without changing the map being
  // walked.
  auto pending = std::exchange(pending_, {});
  for (auto& [seq, request] : pending) {
    if (request.done) {
      request.done(std::nullopt);
    }
  }
}

// Binds the second socket on first use, at a port the system picks, and leaves it open when
// switched off. If binding fails the sending port stays as it was; a null result means success.
common::QxErrorPtr SimDrone::useSecondSourcePort(bool enabled) {
  if (enabled && !secondary_) {
    auto socket = SimSocket::bind(
        config_.host, 0, [this](Bytes datagram, const std::string& host, std::uint16_t port) {
          onDatagram(std::move(datagram), host, port);
        });
    if (!socket.ok()) {
      return socket.error();
    }
    secondary_ = std::move(socket).value();
  }
  sendFromSecondary_ = enabled;
  return nullptr;
}

void SimDrone::sendUnencrypted(const Frame& frame) {
  const Packet packet{config_.node, config_.stationNode,
                      kLinkProto,   0,
                      false,        encodeUnit(nextDataSeq(frame.id), UnitClass::data, frame)};
  // Without a key, toWire() counts the datagram as sent but leaves the station model alone.
  toWire({encodeDatagram(packet), std::nullopt}, sendFromSecondary_);
}

// A key that does not parse sends nothing and reports nothing.
void SimDrone::sendUnderKey(const Frame& frame, const std::string& otherKeyHex) {
  auto other = Sealer::fromHexKey(otherKeyHex);
  if (!other.ok()) {
    return;
  }
  auto datagram = seal(encodeUnit(nextDataSeq(frame.id), UnitClass::data, frame), other.value());
  if (datagram) {
    toWire({std::move(*datagram), std::nullopt}, sendFromSecondary_);
  }
}

void SimDrone::sendTruncated(const Frame& frame, std::size_t length) {
  auto datagram = seal(encodeUnit(nextDataSeq(frame.id), UnitClass::data, frame), sealer_);
  if (datagram) {
    // The minimum keeps resize() from padding the datagram with zeros when `length` exceeds its
    // size.
    datagram->resize(std::min(length, datagram->size()));
    toWire({std::move(*datagram), std::nullopt}, sendFromSecondary_);
  }
}

// With three datagrams kept, `back` 0 picks index 2 and `back` 2 picks index 0. The item keeps its
// key, so the station model sees a replayed data unit as another arrival; the replay is not added
// to the history.
bool SimDrone::replay(std::size_t back, bool fromSecondPort) {
  if (back >= history_.size()) {
    return false;
  }
  const WireItem item = history_[history_.size() - 1 - back];
  toWire(item, fromSecondPort);
  return true;
}

std::vector<Bytes> SimDrone::takeHistory(UnitClass unitClass) {
  std::vector<Bytes> taken;
  for (WireItem& item : history_) {
    if (item.key && item.key->unitClass == unitClass) {
      taken.push_back(std::move(item.datagram));
    }
  }
  history_.clear();
  return taken;
}

void SimDrone::keepHistory(const WireItem& item) {
  history_.push_back(item);
  if (history_.size() > kHistorySize) {
    history_.pop_front();
  }
}

void SimDrone::toWire(const WireItem& item, bool fromSecondPort) {
  // Falls back to the first socket when the second was never bound.
  const bool secondary = fromSecondPort && secondary_;
  SimSocket& socket = secondary ? *secondary_ : *primary_;
  if (!socket.send(item.datagram, config_.stationHost, config_.stationPort)) {
    return;
  }
  ++counters_.datagramsSent;
  if (!item.key) {
    return;
  }
  // Tracked per source port, because a confirming station accepts data from a port only after a
  // response has left from that same port.
  bool& answered = answeredFrom_[secondary ? 1 : 0];
  if (item.key->unitClass == UnitClass::response) {
    answered = true;
  }
  if (config_.modelStation && item.key->unitClass == UnitClass::data &&
      (answered || !config_.modelConfirmingStation)) {
    stationModel_.arrive(item.key->id, item.key->seq);
  }
}

// Each refusal raises exactly one counter. The destination is compared after opening, so notForUs
// counts only datagrams that authenticated under our key.
std::optional<std::vector<Unit>> SimDrone::open(const Bytes& datagram) {
  const auto packet = decodeDatagram(datagram);
  if (!packet) {
    ++counters_.malformed;
    return std::nullopt;
  }
  if (!packet->encrypted) {
    ++counters_.notEncrypted;
    return std::nullopt;
  }
  const auto plaintext = sealer_.open(aadOf(*packet), packet->payload);
  if (!plaintext) {
    ++counters_.notOpened;
    return std::nullopt;
  }
  if (packet->dst != config_.node) {
    ++counters_.notForUs;
    return std::nullopt;
  }
  return decodeUnits(*plaintext);
}

void SimDrone::onDatagram(Bytes datagram, const std::string& /*host*/, std::uint16_t /*port*/) {
  ++counters_.datagramsReceived;
  auto units = open(datagram);
  if (!units) {
    return;
  }
  for (const Unit& unit : *units) {
    if (unit.unitClass == UnitClass::request) {
      ++counters_.requestCopiesReceived;
    }
  }
  // With a clean plan the units already decoded are used directly; otherwise the raw datagram goes
  // to the injector and process() opens it again on delivery.
  if (inbound_.plan().clean()) {
    for (const Unit& unit : *units) {
      handleUnit(unit);
    }
    return;
  }
  // Faults act on whole datagrams, so the first unit's key stands for all units in it.
  std::optional<UnitKey> key;
  if (!units->empty()) {
    const Unit& first = units->front();
    key = UnitKey{first.unitClass, first.frame.id, first.seq};
  }
  inbound_.submit({std::move(datagram), key});
}

// Raises none of the refusal counters, as open() has already counted this datagram on arrival.
void SimDrone::process(const WireItem& item) {
  const auto packet = decodeDatagram(item.datagram);
  if (!packet) {
    return;
  }
  const auto plaintext = sealer_.open(aadOf(*packet), packet->payload);
  if (!plaintext) {
    return;
  }
  for (const Unit& unit : decodeUnits(*plaintext)) {
    handleUnit(unit);
  }
}

void SimDrone::handleUnit(const Unit& unit) {
  switch (unit.unitClass) {
    case UnitClass::data: {
      auto& recent = recentData_[unit.frame.id];
      // Repeats are recognised only among the last 1024 accepted seqs of this id; an older one is
      // accepted as new.
      if (std::find(recent.begin(), recent.end(), unit.seq) != recent.end()) {
        ++counters_.dataDuplicates;
        return;
      }
      recent.push_back(unit.seq);
      if (recent.size() > kRecentDataPerId) {
        recent.pop_front();
      }
      ++counters_.dataAccepted;
      if (dataHandler_) {
        dataHandler_(unit.frame);
      }
      return;
    }
    case UnitClass::request:
      handleRequest(unit);
      return;
    case UnitClass::response: {
      const auto it = pending_.find(unit.seq);
      if (it == pending_.end()) {
        return;
      }
      ++counters_.responsesReceived;
      // The callback is moved out and the entry erased before the call, so `done` may start
      // another request and a second copy of the response finds nothing.
      auto done = std::move(it->second.done);
      pending_.erase(it);
      if (done) {
        done(unit.frame);
      }
      return;
    }
  }
}

// A new seq is recorded and given to its responder, a repeat of an answered one gets the stored
// response again, and a repeat still waiting for its answer is ignored. Requests are matched by
// seq alone, not by message id.
void SimDrone::handleRequest(const Unit& unit) {
  if (requestFilter_ && !requestFilter_(unit.frame, unit.seq)) {
    return;
  }
  const auto known = known_.find(unit.seq);
  if (known != known_.end()) {
    if (known->second.response) {
      ++counters_.responseRetries;
      outbound_.submit({*known->second.response, UnitKey{UnitClass::response, 0, unit.seq}});
    }
    return;
  }
  // Recorded before the responder runs, since it may reply at once and answer() looks the seq up
  // here. A request without a responder is recorded too, so its repeats stay silent.
  known_[unit.seq] = KnownRequest{nowOnLoop(), std::nullopt};
  ++counters_.requestsReceived;
  const auto responder = responders_.find(unit.frame.id);
  if (responder == responders_.end()) {
    return;
  }
  // A copy: the responder may replace itself.
  const Responder respond = responder->second;
  respond(unit.frame, [weak = std::weak_ptr<SimDrone*>(alive_), seq = unit.seq](Frame response) {
    if (const auto alive = weak.lock()) {
      (*alive)->answer(seq, response);
    }
  });
}

void SimDrone::answer(std::uint32_t seq, const Frame& response) {
  const auto known = known_.find(seq);
  // Only the first reply counts, and one that comes after the request was forgotten is dropped.
  if (known == known_.end() || known->second.response) {
    return;
  }
  auto datagram = seal(encodeUnit(seq, UnitClass::response, response), sealer_);
  if (!datagram) {
    return;
  }
  known->second.response = *datagram;
  ++counters_.responsesSent;
  WireItem item{std::move(*datagram), UnitKey{UnitClass::response, 0, seq}};
  keepHistory(item);
  outbound_.submit(std::move(item));
}

// Resends overdue requests and fails those out of resends. With 500 ms and 5 resends, a request
// goes out at 0, again at about 0.5 to 2.5 s, and fails near 3 s.
void SimDrone::tick() {
  const common::Duration now = nowOnLoop();
  std::vector<RequestDone> failed;
  for (auto it = pending_.begin(); it != pending_.end();) {
    PendingRequest& request = it->second;
    if (now - request.sentAt < config_.resendInterval) {
      ++it;
      continue;
    }
    if (request.resends >= config_.maxResends) {
      ++counters_.requestsFailed;
      failed.push_back(std::move(request.done));
      it = pending_.erase(it);
      continue;
    }
    request.sentAt = now;
    ++request.resends;
    ++counters_.requestResends;
    outbound_.submit({request.datagram, request.key});
    ++it;
  }
  // Age runs from the first copy; repeats do not extend it.
  std::erase_if(
      known_, [now](const auto& entry) { return now - entry.second.receivedAt > kRequestMemory; });
  // Called after the loop, because a callback may add to or clear pending_ and would upset the
  // iterator.
  for (auto& done : failed) {
    if (done) {
      done(std::nullopt);
    }
  }
}

}  // namespace simdrone
