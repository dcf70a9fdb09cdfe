#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/async/completer.h"
#include "common/async/ring_queue.h"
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

  // The first request has seq `requestSeqBase` + 1 (1 by default).
  explicit Guarantor(std::uint32_t requestSeqBase = 0) : requestSeq_(requestSeqBase) {}
  Guarantor(const Guarantor&) = delete;
  Guarantor& operator=(const Guarantor&) = delete;
  ~Guarantor() = default;

  // Handles every unit of one packet's plaintext, in order; a unit that does not parse ends it.
  // True when at least one unit was news from the live peer: data accepted without resetting the
  // windows, a request not seen for 12 s, or the response to a pending request. A recorded copy
  // of recent traffic carries none of these, and a stale data unit resets the windows as a peer
  // restart would; only a packet with news may tell the owner where the peer is.
  bool processIncomingMessage(const common::SharedBytes& bytes, common::WallTime now);
  // Whether handling `bytes` again would act on nothing new, without handling them: every unit is
  // one the Guarantor still holds, a data unit within its window (a duplicate or out of order,
  // never a reset), a request it keeps or has seen (answered, its stored response goes out
  // again), a response to a request it finished. False when no unit parses.
  [[nodiscard]] bool holds(const common::SharedBytes& bytes) const;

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
  // The seq of the request sent last, as the wire carries it.
  [[nodiscard]] std::uint32_t lastRequestSeq() const noexcept {
    return static_cast<std::uint32_t>(requestSeq_);
  }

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
  // window, so the queue is sorted by seq and by time alike. A ring that keeps its room, so the
  // twelve seconds of seqs that flow through it allocate nothing once it has grown.
  struct IncomingDataStream {
    common::RingQueue<std::pair<std::int64_t, common::WallTime>> receivedTimes;
    std::int64_t lastSeq = 0;

    [[nodiscard]] bool holds(std::int64_t seq) const;
    [[nodiscard]] std::optional<std::int64_t> oldestRetained() const;
  };
  // Seqs remembered from a moment each. Moments come in rising order, so forgetting walks only
  // the expired entries, however many requests the last twelve seconds carried.
  class RecentSeqs {
   public:
    [[nodiscard]] bool contains(std::uint32_t seq) const { return times_.contains(seq); }
    [[nodiscard]] std::size_t size() const noexcept { return times_.size(); }
    void remember(std::uint32_t seq, common::WallTime at);
    // Forgets every seq remembered more than `memory` before `now`.
    void forgetOlderThan(common::WallTime now, std::chrono::seconds memory);
    void clear();

   private:
    std::unordered_map<std::uint32_t, common::WallTime> times_;
    // Every remembering in order; one made stale by a later remembering of its seq is skipped.
    std::deque<std::pair<common::WallTime, std::uint32_t>> order_;
  };

  // Each gives whether the unit was news from the live peer (see processIncomingMessage).
  bool handleData(std::int64_t seq, common::MessageInfo info, common::WallTime now);
  bool handleRequest(std::uint32_t seq, const common::MessageInfo& info, common::WallTime now);
  bool handleResponse(std::uint32_t seq, const common::MessageInfo& info, common::WallTime now);
  common::Task<void> awaitAnswer(std::uint32_t seq, std::uint64_t id,
                                 common::Completer<ResponseOutcome> completer);
  void answer(std::uint32_t seq, std::uint64_t id, const ResponseOutcome& outcome);
  IncomingDataStream& windowOf(int id);
  void clearWindows();

  std::map<std::uint32_t, OutgoingRequest> outgoingRequests_;
  RecentSeqs finishedRequests_;
  std::map<std::uint32_t, PendingIncomingRequest> incomingRequests_;
  RecentSeqs seenRequests_;
  // One window per message id, the frame's first byte, so a data unit finds its own by index.
  std::array<std::unique_ptr<IncomingDataStream>, 256> dataStreams_;
  // The ids that have a window, in the order made: a tick walks these, not all 256.
  std::vector<std::uint8_t> windowIds_;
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
