/*
 * Numbers outgoing messages, filters repeated incoming ones and matches requests with responses.
 * Packed units leave through outgoingBytes_; received bytes are split in processIncomingMessage
 * and go by class to handleData, handleRequest or handleResponse, which feed the data and request
 * streams or complete a waiting request. Requests are resent until answered or given up, and a
 * response is kept so that a repeated request gets it again, while data is sent once. Resends,
 * timeouts and forgetting all happen in update, which therefore has to be called regularly. After
 * dispose, sending fails and input is ignored.
 */
#include "pylox_transport/src/guarantor.h"

#include "common/logger/logger.h"
#include "pylox_transport/src/limited_log.h"

namespace pylox {
namespace {

using common::LogLevel;

constexpr std::int64_t kWireSeqMask = 0xFFFFFFFF;

// Requests and responses are keyed by the 32 bits that travel: a local seq of 4294967297 and a
// response carrying 1 meet under the same key.
std::uint32_t wireSeq(std::int64_t seq) { return static_cast<std::uint32_t>(seq & kWireSeqMask); }

// Asked before a log text is put together, so the strings are not built when the level is off.
bool isFineLoggable() { return common::isLoggable(common::lcLink(), LogLevel::fine); }

// A coroutine of its own, so that prepareOutgoingRequest stays a plain function and queues the
// request at the call, not when the task is awaited. The completer is taken by value because the
// caller's local is gone by the time the result comes.
common::Task<common::Result<common::MessageInfo>> awaitResult(
    common::Completer<common::Result<common::MessageInfo>> completer) {
  auto result = co_await completer;
  co_return result;
}

}  // namespace

bool Guarantor::IncomingDataStream::holds(std::int64_t seq) const {
  // Kept in rising order of seq, so the usual unit, newer than all, needs no search.
  if (receivedTimes.empty() || seq > receivedTimes.back().first) {
    return false;
  }
  std::size_t low = 0;
  std::size_t high = receivedTimes.size();
  // Finds the first entry not below seq. With 3, 5, 9 and seq 5, the range shrinks from [0, 3) to
  // [0, 1) to [1, 1), and entry 1 matches.
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (receivedTimes[middle].first < seq) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low < receivedTimes.size() && receivedTimes[low].first == seq;
}

std::optional<std::int64_t> Guarantor::IncomingDataStream::oldestRetained() const {
  if (receivedTimes.empty()) {
    return std::nullopt;
  }
  return receivedTimes.front().first;
}

void Guarantor::RecentSeqs::remember(std::uint32_t seq, common::WallTime at) {
  // A seq remembered again gets the later time here but keeps its earlier entry in order_, which
  // forgetOlderThan has to allow for. Times must not go backwards, since order_ is trimmed from
  // the front.
  times_.insert_or_assign(seq, at);
  order_.emplace_back(at, seq);
}

void Guarantor::RecentSeqs::forgetOlderThan(common::WallTime now, std::chrono::seconds memory) {
  while (!order_.empty() && now - order_.front().first > memory) {
    const auto [at, seq] = order_.front();
    order_.pop_front();
    // Erases only if this entry is the latest for its seq. With a memory of 30 s and a seq
    // remembered at 10 and 35, the entry of 10 is dropped at 45 but the seq stays known until
    // after 65.
    if (const auto found = times_.find(seq); found != times_.end() && found->second == at) {
      times_.erase(found);
    }
  }
}

void Guarantor::RecentSeqs::clear() {
  times_.clear();
  order_.clear();
}

// True when at least one unit was news to its handler. The walk ends at the first unit that cannot
// be parsed; units handled before it keep their effect.
bool Guarantor::processIncomingMessage(const common::SharedBytes& bytes, common::WallTime now) {
  if (disposed_) {
    return false;
  }
  bool news = false;
  // Units are cut at an offset, so the walk itself takes no share in the bytes.
  std::size_t offset = 0;
  while (true) {
    auto [unit, consumed] = Header::unpack(bytes, offset);
    if (!unit) {
      return news;
    }
    const Header& header = unit->header;
    switch (header.messageClass) {
      case MessageClass::data:
        // The handler stands left of `||` so that it runs even when an earlier unit was already
        // news.
        news = handleData(header.seq, std::move(unit->info), now) || news;
        break;
      case MessageClass::request:
        news = handleRequest(wireSeq(header.seq), unit->info, now) || news;
        break;
      case MessageClass::response:
        news = handleResponse(wireSeq(header.seq), unit->info, now) || news;
        break;
    }
    offset += static_cast<std::size_t>(consumed);
    if (offset >= bytes.size()) {
      return news;
    }
  }
}

// Tells, without changing anything, whether the leading readable units are all ones already dealt
// with. One unknown unit makes it false, as does input with no readable unit.
bool Guarantor::holds(const common::SharedBytes& bytes) const {
  bool held = false;
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const auto [unit, consumed] = Header::unpack(bytes, offset);
    if (!unit) {
      break;
    }
    const std::uint32_t seq = wireSeq(unit->header.seq);
    switch (unit->header.messageClass) {
      case MessageClass::data: {
        const auto& window = dataStreams_[static_cast<std::size_t>(unit->info.id())];
        const auto oldest = window ? window->oldestRetained() : std::nullopt;
        // A seq inside the window counts as held even if it never arrived, because handleData
        // would drop it as late. Without a window there is no oldest, so the test ends before
        // lastSeq is read.
        if (!oldest || unit->header.seq < *oldest || unit->header.seq > window->lastSeq) {
          return false;
        }
        break;
      }
      case MessageClass::request:
        if (!incomingRequests_.contains(seq) && !seenRequests_.contains(seq)) {
          return false;
        }
        break;
      case MessageClass::response:
        // A response still awaited is not held: its request moves to finishedRequests_ only when
        // it is completed or given up.
        if (!finishedRequests_.contains(seq)) {
          return false;
        }
        break;
    }
    held = true;
    offset += static_cast<std::size_t>(consumed);
  }
  return held;
}

common::Task<common::Result<common::MessageInfo>> Guarantor::prepareOutgoingRequest(
    const common::ProtocolMessage& message, common::WallTime now) {
  const common::Completer<common::Result<common::MessageInfo>> completer;
  if (disposed_) {
    completer.complete(std::make_shared<const common::InternalError>("Guarantor terminated"));
    return awaitResult(completer);
  }
  const std::int64_t seq = requestSeq_ + 1;
  if (isFineLoggable()) {
    common::logDebug(common::lcLink(),
                     "Preparing outgoing request with sequence number " + std::to_string(seq));
  }
  auto [bytes, error] = Header{MessageClass::request, seq}.pack(message);
  if (error) {
    completer.complete(error);
    return awaitResult(completer);
  }
  // Taken only once packing has succeeded, so a failed message uses up no number.
  requestSeq_ = seq;
  ++stats_.requestsSent;
  common::SharedBytes unit(std::move(*bytes));
  outgoingRequests_.insert_or_assign(wireSeq(seq), OutgoingRequest{now, unit, completer, 0});
  outgoingBytes_.add(std::move(unit));
  return awaitResult(completer);
}

common::QxErrorPtr Guarantor::prepareOutgoingData(const common::ProtocolMessage& message) {
  if (disposed_) {
    return std::make_shared<const common::InternalError>("Guarantor terminated");
  }
  auto [frame, error] = message.serialize();
  if (error) {
    return error;
  }
  // The first byte selects the counter below, and front() on an empty vector is undefined.
  if (frame->empty()) {
    return common::InternalError::create("Message frame is empty");
  }
  // Each first byte has its own count: frames starting 7, 7, 9 advance the count of 7 twice and
  // that of 9 once.
  std::int64_t& lastSent = outgoingDataSeq_[frame->front()];
  ++lastSent;
  ++stats_.dataSent;
  outgoingBytes_.add(
      common::SharedBytes(Header{MessageClass::data, lastSent}.packFrame(std::move(*frame))));
  return nullptr;
}

void Guarantor::update(common::WallTime now) {
  if (disposed_) {
    return;
  }
  int resends = 0;
  for (auto it = outgoingRequests_.begin(); it != outgoingRequests_.end();) {
    OutgoingRequest& request = it->second;
    if (now - request.sentAt < kResendInterval) {
      ++it;
      continue;
    }
    // The first send is not a retry: with a limit of 2 a request would go out three times, then
    // fail once another interval has passed.
    if (request.retries < kMaxResends) {
      request.sentAt = now;
      ++request.retries;
      ++stats_.requestRetries;
      outgoingBytes_.add(request.bytes);
      ++it;
      // Requests not reached keep their old sentAt and stay due for a later call, while those just
      // resent are skipped until the interval has passed again. Timeouts further on in the map
      // wait as well.
      if (++resends == kMaxResendsPerTick) {
        break;
      }
      continue;
    }
    ++stats_.requestsFailed;
    const auto completer = std::move(request.completer);
    // Lets a response that comes after the timeout be recognised as late instead of logged as
    // unknown.
    finishedRequests_.remember(it->first, now);
    it = outgoingRequests_.erase(it);
    completer.complete(common::TimeoutError::create("Request timeout"));
  }

  finishedRequests_.forgetOlderThan(now, kFinishedRequestMemory);

  for (auto it = incomingRequests_.begin(); it != incomingRequests_.end();) {
    // Answered requests stay here too, for the sake of their stored response. The lifetime runs
    // from the first receipt; repeats do not extend it.
    if (now - it->second.receivedAt <= kIncomingRequestLifetime) {
      ++it;
      continue;
    }
    const auto completer = std::move(it->second.completer);
    it = incomingRequests_.erase(it);
    completer.complete(common::TimeoutError::create("Incoming request timeout"));
  }

  for (const std::uint8_t id : windowIds_) {
    auto& times = dataStreams_[id]->receivedTimes;
    // Only the times age out; lastSeq stays, so later units are still compared with it.
    while (!times.empty() && now - times.front().second > kDataWindowRetention) {
      times.pop();
    }
  }

  seenRequests_.forgetOlderThan(now, kSeenRequestMemory);
}

void Guarantor::dispose() {
  if (disposed_) {
    return;
  }
  // Set before anything is closed or completed, so that a waiter that reacts by sending again gets
  // an error, not a new entry.
  disposed_ = true;
  if (isFineLoggable()) {
    common::logDebug(common::lcLink(), "guarantor: dispose " + toString());
  }
  dataStream_.close();
  requestStream_.close();
  outgoingBytes_.close();
  const auto terminated = std::make_shared<const common::InternalError>("Guarantor terminated");
  for (const auto& [seq, request] : outgoingRequests_) {
    request.completer.complete(terminated);
  }
  for (const auto& [seq, request] : incomingRequests_) {
    request.completer.complete(terminated);
  }
  outgoingRequests_.clear();
  finishedRequests_.clear();
  incomingRequests_.clear();
  seenRequests_.clear();
  clearWindows();
}

std::string Guarantor::toString() const {
  return "<Guarantor requestSeq=" + std::to_string(requestSeq_) +
         " outgoingRequests=" + std::to_string(outgoingRequests_.size()) +
         " finishedRequests=" + std::to_string(finishedRequests_.size()) +
         " incomingRequests=" + std::to_string(incomingRequests_.size()) +
         " seenRequests=" + std::to_string(seenRequests_.size()) +
         " dataStreams=" + std::to_string(windowIds_.size()) + ">";
}

bool Guarantor::handleData(std::int64_t seq, common::MessageInfo info, common::WallTime now) {
  const int id = info.id();
  IncomingDataStream* window = &windowOf(id);
  std::int64_t last = window->lastSeq;
  if (window->holds(seq)) {
    if (isFineLoggable()) {
      common::logDebug(common::lcLink(), "Duplicate sequence " + std::to_string(seq) +
                                             " detected for message id " + std::to_string(id) +
                                             ". Last " + std::to_string(last));
    }
    ++stats_.dataDuplicates;
    return false;
  }
  bool reset = false;
  if (seq < last) {
    const auto oldest = window->oldestRetained();
    // With 4, 5, 9 retained, seq 7 is late and is dropped; it was counted as lost when 9 arrived
    // and remains so. Seq 2 lies before the window and goes on to the reset, as does a seq below
    // last when nothing is retained.
    if (oldest && seq >= *oldest) {
      if (isFineLoggable()) {
        common::logDebug(common::lcLink(), "Out-of-order sequence " + std::to_string(seq) +
                                               " detected for message id " + std::to_string(id) +
                                               ". Last " + std::to_string(last) +
                                               ", oldest retained " + std::to_string(*oldest));
      }
      ++stats_.dataOutOfOrder;
      return false;
    }
    // The peer has started its numbering again, or an old unit was sent again: the wire cannot
    // tell them apart.
    clearWindows();
    ++stats_.resets;
    // clearWindows destroyed the object this pointed to.
    window = &windowOf(id);
    last = 0;
    reset = true;
  }
  ++stats_.dataReceived;
  // After 5, seq 8 adds 8 - 5 - 1 = 2 lost units. A last of 0 counts none, since there is nothing
  // to measure the gap from.
  if (last > 0 && seq - last - 1 > 0) {
    stats_.dataLost += seq - last - 1;
  }
  dataStream_.add(std::move(info));
  window->lastSeq = seq;
  // Here seq is above all retained ones, which keeps the rising order that the search in holds
  // relies on.
  window->receivedTimes.push({seq, now});
  // A unit that forced a reset is delivered and counted but not reported as news.
  return !reset;
}

// Creates the window on first use and lists its id once, so that update and clearWindows visit
// only slots in use. The reference is valid until clearWindows.
Guarantor::IncomingDataStream& Guarantor::windowOf(int id) {
  auto& window = dataStreams_.at(static_cast<std::size_t>(id));
  if (!window) {
    window = std::make_unique<IncomingDataStream>();
    windowIds_.push_back(static_cast<std::uint8_t>(id));
  }
  return *window;
}

void Guarantor::clearWindows() {
  for (const std::uint8_t id : windowIds_) {
    dataStreams_[id].reset();
  }
  windowIds_.clear();
}

bool Guarantor::handleRequest(std::uint32_t seq, const common::MessageInfo& info,
                              common::WallTime now) {
  if (const auto pending = incomingRequests_.find(seq); pending != incomingRequests_.end()) {
    // A repeat means the peer may have missed the response, so the stored one goes out again.
    // While the application has not answered yet, the repeat is just dropped.
    if (pending->second.response) {
      ++stats_.responseRetries;
      outgoingBytes_.add(*pending->second.response);
    }
    return false;
  }
  if (seenRequests_.contains(seq)) {
    return false;
  }
  ++stats_.requestsReceived;
  seenRequests_.remember(seq, now);
  const common::Completer<ResponseOutcome> completer;
  const std::uint64_t id = ++lastIncomingId_;
  // Must be in place before awaitAnswer can finish: answer looks the entry up and sends nothing
  // without it.
  incomingRequests_.emplace(seq, PendingIncomingRequest{id, now, completer, std::nullopt});
  requestStream_.add(IncomingRequest{info, completer});
  scope_.spawn(awaitAnswer(seq, id, completer));
  return true;
}

bool Guarantor::handleResponse(std::uint32_t seq, const common::MessageInfo& info,
                               common::WallTime now) {
  if (isFineLoggable()) {
    common::logDebug(common::lcLink(), "Handling incoming response " + std::to_string(seq));
  }
  if (const auto pending = outgoingRequests_.find(seq); pending != outgoingRequests_.end()) {
    const auto completer = std::move(pending->second.completer);
    outgoingRequests_.erase(pending);
    // Remembered before the waiter is told, so a second copy of the response is dropped quietly.
    finishedRequests_.remember(seq, now);
    completer.complete(info);
    return true;
  }
  if (!finishedRequests_.contains(seq)) {
    logErrorLimited(unknownResponseLines_, [seq] {
      return "Received response for unknown request " + std::to_string(seq);
    });
  }
  return false;
}

common::Task<void> Guarantor::awaitAnswer(std::uint32_t seq, std::uint64_t id,
                                          common::Completer<ResponseOutcome> completer) {
  const ResponseOutcome outcome = co_await completer;
  answer(seq, id, outcome);
}

void Guarantor::answer(std::uint32_t seq, std::uint64_t id, const ResponseOutcome& outcome) {
  const auto pending = incomingRequests_.find(seq);
  // The same seq may belong to a newer request once the old one is forgotten; the id keeps a late
  // answer from being attached to it.
  const bool current = pending != incomingRequests_.end() && pending->second.id == id;
  common::QxErrorPtr error = outcome.error();
  // A success that carries a null message is turned into an error, as there is nothing to pack.
  if (!error && !outcome.value()) {
    error = common::InternalError::create("Response without a message");
  }
  if (!error) {
    auto [bytes, packError] = Header{MessageClass::response, seq}.pack(*outcome.value());
    if (!packError) {
      // An expired or disposed request is not answered any more.
      if (current) {
        common::SharedBytes unit(std::move(*bytes));
        pending->second.response = unit;
        outgoingBytes_.add(std::move(unit));
      }
      return;
    }
    error = packError;
  }
  if (current) {
    // The seq stays in seenRequests_, so until it is forgotten a resend is dropped and the
    // application is not asked twice. The peer is sent nothing about the failure.
    incomingRequests_.erase(pending);
  }
  common::logError(common::lcLink(), "Incoming request error", error, error->stackTraceString());
}

}  // namespace pylox
