#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "common/async/completer.h"
#include "common/async/stream.h"
#include "common/async/task.h"
#include "common/errors/error_types.h"
#include "common/logger/rate_limiter.h"
#include "common/message/message_info.h"
#include "common/message/protocol_message.h"
#include "common/message/shared_bytes.h"
#include "common/time/iso_time.h"
#include "pylox_transport/src/entities.h"

namespace pylox {

// The reliability layer of one link peer: numbers outgoing messages as data, requests or
// responses; resends requests until answered and fails them after five resends; stores the
// response to each received request and sends it again when the peer repeats the request; drops
// duplicate and stale data and counts the gaps. It does no input or output itself: the owner
// feeds it received plaintext, sends what `outgoingBytes` emits and calls `update` every 100 ms.
// All times are monotonic clock readings passed in by the caller.
class Guarantor {
 public:
  static constexpr std::chrono::milliseconds kResendInterval{500};
  static constexpr int kMaxResends = 5;
  static constexpr int kMaxResendsPerTick = 5;
  static constexpr std::chrono::seconds kFinishedRequestMemory{12};
  static constexpr std::chrono::seconds kIncomingRequestLifetime{8};
  static constexpr std::chrono::seconds kSeenRequestMemory{12};
  static constexpr std::chrono::seconds kDataWindowRetention{12};

  Guarantor() = default;
  Guarantor(const Guarantor&) = delete;
  Guarantor& operator=(const Guarantor&) = delete;
  ~Guarantor() = default;

  // Handles every unit of one packet's plaintext, in order; a unit that does not parse ends it.
  // True when at least one unit was news from the live peer: data accepted without resetting the
  // windows, a request not seen for 12 s, or the response to a pending request. A recorded copy
  // of recent traffic carries none of these, and a stale data unit resets the windows as a peer
  // restart would; only a packet with news may tell the owner where the peer is.
  bool processIncomingMessage(const common::SharedBytes& bytes, common::WallTime now);

  // The response's frame, or the TimeoutError "Request timeout" after the last resend, or the
  // InternalError "Guarantor terminated" on dispose.
  [[nodiscard]] common::Task<common::Result<common::MessageInfo>> prepareOutgoingRequest(
      const common::ProtocolMessage& message, common::WallTime now);
  // Sent once, numbered per message id. Fails only when the message cannot be serialised.
  common::QxErrorPtr prepareOutgoingData(const common::ProtocolMessage& message);

  // Resends due requests, fails exhausted ones and forgets what has expired.
  void update(common::WallTime now);

  [[nodiscard]] common::Stream<common::MessageInfo> dataStream() const {
    return dataStream_.stream();
  }
  [[nodiscard]] common::Stream<IncomingRequest> requestStream() const {
    return requestStream_.stream();
  }
  // Packed units to send, in order.
  [[nodiscard]] common::Stream<common::SharedBytes> outgoingBytes() const {
    return outgoingBytes_.stream();
  }
  [[nodiscard]] PeerStats peerStats() const { return stats_.copy(); }

  // Closes the streams and fails every pending request with "Guarantor terminated".
  void dispose();

  // Table sizes and counters only: never payloads.
  [[nodiscard]] std::string toString() const;

 private:
  struct OutgoingRequest {
    common::WallTime sentAt;
    common::SharedBytes bytes;
    common::Completer<common::Result<common::MessageInfo>> completer;
    int retries = 0;
  };
  struct PendingIncomingRequest {
    // Tells this entry from a later one under the same seq.
    std::uint64_t id = 0;
    common::WallTime receivedAt;
    common::Completer<ResponseOutcome> completer;
    std::optional<common::SharedBytes> response;
  };
  // Accepted seqs of one message id, oldest first. Accepted seqs only ever increase within a
  // window, so the queue is sorted by seq and by time alike.
  struct IncomingDataStream {
    std::deque<std::pair<std::int64_t, common::WallTime>> receivedTimes;
    std::int64_t lastSeq = 0;

    [[nodiscard]] bool holds(std::int64_t seq) const;
    [[nodiscard]] std::optional<std::int64_t> oldestRetained() const;
  };

  // Each gives whether the unit was news from the live peer (see processIncomingMessage).
  bool handleData(std::int64_t seq, common::MessageInfo info, common::WallTime now);
  bool handleRequest(std::uint32_t seq, const common::MessageInfo& info, common::WallTime now);
  bool handleResponse(std::uint32_t seq, const common::MessageInfo& info, common::WallTime now);
  common::Task<void> awaitAnswer(std::uint32_t seq, std::uint64_t id,
                                 common::Completer<ResponseOutcome> completer);
  void answer(std::uint32_t seq, std::uint64_t id, const ResponseOutcome& outcome);

  std::map<std::uint32_t, OutgoingRequest> outgoingRequests_;
  std::map<std::uint32_t, common::WallTime> finishedRequests_;
  std::map<std::uint32_t, PendingIncomingRequest> incomingRequests_;
  std::map<std::uint32_t, common::WallTime> seenRequests_;
  std::map<int, IncomingDataStream> dataStreams_;
  std::array<std::int64_t, 256> outgoingDataSeq_{};
  common::StreamController<common::MessageInfo> dataStream_;
  common::StreamController<IncomingRequest> requestStream_;
  common::StreamController<common::SharedBytes> outgoingBytes_;
  PeerStats stats_;
  // Copies of an old response can arrive by the thousand.
  common::RateLimiter unknownResponseLines_;
  std::int64_t requestSeq_ = 0;
  std::uint64_t lastIncomingId_ = 0;
  bool disposed_ = false;
  // Last: cancels the answer watchers before the tables they touch go.
  common::TaskScope scope_;
};

}  // namespace pylox
