/*
 * Drives the guarantor, which numbers messages, resends requests, repeats responses and sorts
 * incoming data into new, duplicate and late, under a virtual clock. Tests feed it raw units built
 * byte by byte and read what it does through its streams, its counters and the log. Results travel
 * through the scheduler, so it has to run before they are visible. Time limits are checked on both
 * sides of their boundary, mostly by one update at the limit and one just past it, which makes the
 * order of clock steps, updates and fed units part of each test.
 */
#include "pylox_transport/src/guarantor.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/async/fake_scheduler.h"
#include "common/logger/logger.h"
#include "common/testing/log_file.h"
#include "common/time/monotonic_clock.h"
#include "pylox_transport/tests/support/link_test_support.h"

namespace pylox {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using test_support::countOf;
using test_support::RawMessage;

// Class bytes as they stand on the wire. They are plain numbers so that a test can also build a
// unit with a class that does not exist, such as 3.
constexpr std::uint8_t kData = 0;
constexpr std::uint8_t kRequest = 1;
constexpr std::uint8_t kResponse = 2;

// One byte of id, the payload size as four bytes with the lowest first, then the payload. The id
// is cut to its low 8 bits.
Bytes frameOf(int id, const Bytes& payload) {
  Bytes frame{static_cast<std::uint8_t>(id)};
  const auto size = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) {
    frame.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  }
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// Puts the sequence number, lowest byte first, and the class in front of the frame, which makes a
// 10-byte header. unitOf(1, kData, 3, {9}) gives 1 0 0 0, 0, 3, 1 0 0 0, 9.
Bytes unitOf(std::uint32_t seq, std::uint8_t messageClass, int id, const Bytes& payload = {}) {
  Bytes unit;
  for (int i = 0; i < 4; ++i) {
    unit.push_back(static_cast<std::uint8_t>(seq >> (8 * i)));
  }
  unit.push_back(messageClass);
  const Bytes frame = frameOf(id, payload);
  unit.insert(unit.end(), frame.begin(), frame.end());
  return unit;
}

// One outgoing unit as read back from the wire; at is the virtual time since the test began.
struct SentUnit {
  std::uint32_t seq;
  MessageClass messageClass;
  int id;
  Bytes payload;
  std::chrono::milliseconds at;
};

using test_support::messageOf;

// Members are destroyed in reverse order, so the subscriptions end before the vectors their
// callbacks write to, and the guarantor goes before the scheduler. Keep new members in an order
// that preserves this.
class GuarantorTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side from writing to one log.
    logPath_ = testing::TempDir() + "guarantor_test_" + std::to_string(::getpid()) + ".log";
    std::filesystem::remove(logPath_);
    // Closes a logger that may still be open before one is started on this test's file.
    common::shutdownLogger();
    common::initLogger(logPath_);
    common::setLoggerLevel(common::LogLevel::fine);
    start_ = now();
  }
  void TearDown() override {
    common::shutdownLogger();
    std::filesystem::remove(logPath_);
  }

  static common::WallTime now() { return common::MonotonicClock::now(); }
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now() - start_);
  }

  // Log lines written since the last call.
  std::string takeLogs() { return common::readNewText(logPath_, logRead_); }

  // Runs the scheduler afterwards, because stream events and replies are not delivered inside the
  // call itself.
  void feed(const Bytes& plaintext) {
    guarantor_.processIncomingMessage(common::SharedBytes(plaintext), now());
    scheduler_.runUntilIdle();
  }
  // Moves virtual time on in ticks of 100 ms, as the owner does.
  void tickFor(common::Duration duration) {
    for (common::Duration passed{0}; passed < duration; passed += 100ms) {
      scheduler_.advance(100ms);
      guarantor_.update(now());
      scheduler_.runUntilIdle();
    }
  }
  // Goes to a time counted from the start of the test, not from now: at 499.999 ms,
  // updateAt(500ms) advances by 1 us. The target must not lie in the past. It makes one update
  // however far it jumps, unlike tickFor().
  void updateAt(common::Duration sinceStart) {
    scheduler_.advance(sinceStart - (now() - start_));
    guarantor_.update(now());
    scheduler_.runUntilIdle();
  }
  // Empties the list, so each call returns the units sent since the one before.
  std::vector<SentUnit> takeSent() { return std::exchange(sent_, {}); }

  common::FakeScheduler scheduler_;
  std::string logPath_;
  std::size_t logRead_ = 0;
  common::WallTime start_;
  Guarantor guarantor_;
  std::vector<SentUnit> sent_;
  std::vector<std::int64_t> delivered_;
  std::vector<IncomingRequest> requests_;
  common::Subscription bytesSub_ =
      guarantor_.outgoingBytes().listen([this](const common::SharedBytes& bytes) {
        const auto [unit, consumed] = Header::unpack(bytes);
        ASSERT_TRUE(unit);
        // Each outgoing buffer holds exactly one unit, with nothing behind it.
        EXPECT_EQ(consumed, static_cast<std::int64_t>(bytes.size()));
        sent_.push_back({static_cast<std::uint32_t>(unit->header.seq), unit->header.messageClass,
                         unit->info.id(),
                         Bytes(unit->info.payload().begin(), unit->info.payload().end()),
                         elapsed()});
      });
  // Keeps the first payload byte alone, so data fed to this guarantor needs a payload of at least
  // one byte.
  common::Subscription dataSub_ = guarantor_.dataStream().listen(
      [this](const common::MessageInfo& info) { delivered_.push_back(info.payload()[0]); });
  // Keeps the whole request with its completer, which lets a test answer later or not at all.
  common::Subscription requestSub_ = guarantor_.requestStream().listen(
      [this](const IncomingRequest& request) { requests_.push_back(request); });
};

TEST_F(GuarantorTest, RequestIsResentEvery500msAndFailsAtThreeSeconds) {
  auto reply = guarantor_.prepareOutgoingRequest(RawMessage(37, {1, 2}), now());
  scheduler_.runUntilIdle();
  const auto first = takeSent();
  ASSERT_EQ(first.size(), 1U);
  EXPECT_EQ(first[0].seq, 1U);
  EXPECT_EQ(first[0].messageClass, MessageClass::request);
  EXPECT_EQ(first[0].id, 37);
  EXPECT_EQ(first[0].payload, (Bytes{1, 2}));
  EXPECT_NE(takeLogs().find("Preparing outgoing request with sequence number 1"),
            std::string::npos);

  // One microsecond short of the interval, nothing may go out yet.
  updateAt(499ms + 999us);
  EXPECT_TRUE(takeSent().empty());
  updateAt(500ms);
  EXPECT_EQ(takeSent().size(), 1U);

  // Ticks from 500 ms to 2900 ms, which covers the resends at 1000, 1500, 2000 and 2500 ms. Each
  // keeps the sequence number and payload of the first send, so the peer can recognise the repeat.
  tickFor(2400ms);
  std::vector<std::chrono::milliseconds> times;
  for (const auto& unit : takeSent()) {
    EXPECT_EQ(unit.seq, 1U);
    EXPECT_EQ(unit.payload, (Bytes{1, 2}));
    times.push_back(unit.at);
  }
  EXPECT_EQ(times, (std::vector<std::chrono::milliseconds>{1000ms, 1500ms, 2000ms, 2500ms}));
  EXPECT_FALSE(reply.done());

  updateAt(2999ms);
  EXPECT_FALSE(reply.done());
  updateAt(3000ms);
  ASSERT_TRUE(reply.done());
  const auto& result = reply.result();
  ASSERT_FALSE(result.ok());
  EXPECT_NE(dynamic_cast<const common::TimeoutError*>(result.error().get()), nullptr);
  EXPECT_EQ(messageOf(result.error()), "Request timeout");
  // A timeout carries a stack trace, unlike the error for a disposed guarantor.
  EXPECT_FALSE(result.error()->stackTraceString().empty());
  // At three seconds the request fails instead of going out once more, so the retries stay at
  // five: 500 ms and the four times above.
  EXPECT_TRUE(takeSent().empty());

  const PeerStats stats = guarantor_.peerStats();
  EXPECT_EQ(stats.requestsSent, 1);
  EXPECT_EQ(stats.requestRetries, 5);
  EXPECT_EQ(stats.requestsFailed, 1);

  // A late response to the failed request is silent.
  takeLogs();
  feed(unitOf(1, kResponse, 46));
  EXPECT_EQ(takeLogs().find("unknown request"), std::string::npos);
}

// A run of the link numbers its requests from a base of its own, so that a response recorded in
// an earlier run does not answer the first requests of this one.
TEST_F(GuarantorTest, RequestsAreNumberedAfterTheBaseAndWrapOnTheWire) {
  // With this base the first request gets 0xFFFFFFFF and the second wraps to 0 on the wire.
  Guarantor guarantor(0xFFFFFFFE);
  std::vector<std::uint32_t> seqs;
  const auto sub = guarantor.outgoingBytes().listen([&](const common::SharedBytes& bytes) {
    seqs.push_back(static_cast<std::uint32_t>(Header::unpack(bytes).unit->header.seq));
  });
  auto first = guarantor.prepareOutgoingRequest(RawMessage(37, {}), now());
  auto second = guarantor.prepareOutgoingRequest(RawMessage(37, {}), now());
  scheduler_.runUntilIdle();
  EXPECT_EQ(seqs, (std::vector<std::uint32_t>{0xFFFFFFFF, 0}));
  EXPECT_EQ(guarantor.lastRequestSeq(), 0U);

  // A response carries just the 32 wire bits, so 0 has to find the second request even though its
  // number has passed the wrap.
  guarantor.processIncomingMessage(common::SharedBytes(unitOf(0, kResponse, 46)), now());
  guarantor.processIncomingMessage(common::SharedBytes(unitOf(1, kResponse, 46)), now());
  scheduler_.runUntilIdle();
  EXPECT_TRUE(second.done());
  EXPECT_FALSE(first.done()) << "seq 1 was never asked";
}

// What a copy of a packet would do, asked before it is handled: only a unit whose handling acts on
// nothing new is held.
TEST_F(GuarantorTest, HoldsOnlyWhatHandlingAgainWouldNotActOn) {
  // Leaves a data window for id 1 that runs from 10 to 12, with 11 missing, then one answered
  // request, 7, and one still open, 8.
  feed(unitOf(10, kData, 1, {1}));
  feed(unitOf(12, kData, 1, {1}));
  feed(unitOf(7, kRequest, 53));
  feed(unitOf(8, kRequest, 53));
  requests_[0].completer.complete(
      ResponseOutcome(std::make_shared<const RawMessage>(54, Bytes{8})));
  // These take the numbers 1 and 2; the response fed below finishes the first and leaves the
  // second pending.
  auto finished = guarantor_.prepareOutgoingRequest(RawMessage(37, {}), now());
  auto pending = guarantor_.prepareOutgoingRequest(RawMessage(37, {}), now());
  feed(unitOf(1, kResponse, 46));
  ASSERT_TRUE(finished.done());
  const PeerStats before = guarantor_.peerStats();

  const auto twoUnits = [](Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    bool held;
  };
  // A payload of several units is held only if each of its units is. With data 10 and 13 together,
  // 13 is new, so the payload must be handled. Bytes that do not parse are not held either.
  const Case cases[] = {
      {"data accepted: a duplicate", unitOf(10, kData, 1), true},
      {"data within the window: out of order", unitOf(11, kData, 1), true},
      {"data after the last", unitOf(13, kData, 1), false},
      {"data below the window: a reset", unitOf(9, kData, 1), false},
      {"data of an id without a window", unitOf(1, kData, 2), false},
      {"request answered", unitOf(7, kRequest, 53), true},
      {"request not answered yet", unitOf(8, kRequest, 53), true},
      {"request not seen", unitOf(9, kRequest, 53), false},
      {"response to a finished request", unitOf(1, kResponse, 46), true},
      {"response to the pending request", unitOf(2, kResponse, 46), false},
      {"response to no request", unitOf(99, kResponse, 46), false},
      {"held and new units", twoUnits(unitOf(10, kData, 1), unitOf(13, kData, 1)), false},
      {"two held units", twoUnits(unitOf(10, kData, 1), unitOf(7, kRequest, 53)), true},
      {"nothing that parses", Bytes{1, 2, 3}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(guarantor_.holds(common::SharedBytes(c.bytes)), c.held) << c.name;
  }
  EXPECT_EQ(guarantor_.peerStats(), before) << "asking acts on nothing";
  EXPECT_FALSE(pending.done());

  // Just past the twelve seconds for which a sequence number is retained; at exactly twelve it
  // would still count.
  tickFor(12s + 100ms);
  EXPECT_FALSE(guarantor_.holds(common::SharedBytes(unitOf(12, kData, 1))))
      << "the window forgot it: handled again it would reset the windows";
}

TEST_F(GuarantorTest, AtMostFiveResendsPerTick) {
  std::vector<common::Task<common::Result<common::MessageInfo>>> replies;
  for (int i = 0; i < 7; ++i) {
    replies.push_back(guarantor_.prepareOutgoingRequest(RawMessage(37, {}), now()));
  }
  scheduler_.runUntilIdle();
  // The limit applies to resends; all seven first sends go out at once.
  EXPECT_EQ(takeSent().size(), 7U);

  updateAt(500ms);
  std::vector<std::uint32_t> seqs;
  for (const auto& unit : takeSent()) {
    seqs.push_back(unit.seq);
  }
  // All seven are due at 500 ms. The five oldest go first, and the other two wait for the next
  // tick, so none is skipped: 5 + 2 = 7 retries.
  EXPECT_EQ(seqs, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  updateAt(600ms);
  seqs.clear();
  for (const auto& unit : takeSent()) {
    seqs.push_back(unit.seq);
  }
  EXPECT_EQ(seqs, (std::vector<std::uint32_t>{6, 7}));
  EXPECT_EQ(guarantor_.peerStats().requestRetries, 7);
}

TEST_F(GuarantorTest, ResponsesMatchBySeqAloneAndFinishedOnesAreRememberedTwelveSeconds) {
  auto reply = guarantor_.prepareOutgoingRequest(RawMessage(37, {}), now());
  auto other = guarantor_.prepareOutgoingRequest(RawMessage(37, {}), now());
  // Any message id answers, as long as the seq matches.
  feed(unitOf(2, kResponse, 99, {5}));
  ASSERT_TRUE(other.done());
  ASSERT_TRUE(other.result().ok());
  EXPECT_EQ(other.result().value().id(), 99);
  EXPECT_FALSE(reply.done());
  EXPECT_NE(takeLogs().find("Handling incoming response 2"), std::string::npos);

  // A second copy of the response meets a finished request that is still remembered, so it is
  // dropped without an error line.
  feed(unitOf(2, kResponse, 99));
  EXPECT_EQ(takeLogs().find("unknown request"), std::string::npos);
  feed(unitOf(9, kResponse, 46));
  EXPECT_NE(takeLogs().find("[SEVERE] [app] Received response for unknown request 9"),
            std::string::npos);

  updateAt(12s);
  feed(unitOf(2, kResponse, 99));
  EXPECT_EQ(takeLogs().find("unknown request 2"), std::string::npos);
  // One millisecond past the limit the request is forgotten and the response counts as unknown.
  // The line for 9 was logged twelve seconds earlier, so the limit of one line per second does not
  // hide this one.
  updateAt(12s + 1ms);
  feed(unitOf(2, kResponse, 99));
  EXPECT_NE(takeLogs().find("Received response for unknown request 2"), std::string::npos);
}

TEST_F(GuarantorTest, EachFinishedRequestIsForgottenTwelveSecondsAfterItsOwnEnd) {
  std::vector<common::Task<common::Result<common::MessageInfo>>> replies;
  for (int i = 0; i < 3; ++i) {
    // The requests start and finish at 0, 1 and 2 seconds, which gives each its own time to be
    // forgotten.
    updateAt(std::chrono::seconds(i));
    replies.push_back(guarantor_.prepareOutgoingRequest(RawMessage(37, {}), now()));
    feed(unitOf(static_cast<std::uint32_t>(i + 1), kResponse, 99));
  }
  struct Step {
    common::Duration at;
    int remembered;
  };
  // The limit is inclusive: at 13 s the request finished at 1 s is still counted, and 1 ms later
  // it is gone. A single shared timer would drop all three together.
  for (const Step step :
       {Step{12s, 3}, Step{12s + 1ms, 2}, Step{13s, 2}, Step{13s + 1ms, 1}, Step{14s + 1ms, 0}}) {
    updateAt(step.at);
    EXPECT_NE(guarantor_.toString().find("finishedRequests=" + std::to_string(step.remembered)),
              std::string::npos)
        << step.at.count() << " us: " << guarantor_.toString();
  }
}

TEST_F(GuarantorTest, CopiesOfAnUnknownResponseLogOneLinePerSecond) {
  takeLogs();
  // The clock stands still through the loop, so all 1000 copies fall into one second: one line is
  // written and 999 are held back.
  for (int i = 0; i < 1000; ++i) {
    feed(unitOf(9, kResponse, 46));
  }
  const std::string flood = takeLogs();
  EXPECT_EQ(countOf(flood, "Received response for unknown request"), 1U) << flood;

  updateAt(1s);
  // The held-back count is added to the next line that is written, although that line is about
  // another sequence number.
  feed(unitOf(10, kResponse, 46));
  EXPECT_NE(takeLogs().find("[SEVERE] [app] Received response for unknown request 10 (999 "
                            "similar lines suppressed)"),
            std::string::npos);
}

TEST_F(GuarantorTest, AnsweredRequestIsRepeatedWithinEightSecondsAndNewAfterTwelve) {
  feed(unitOf(70000, kRequest, 53, {1}));
  ASSERT_EQ(requests_.size(), 1U);
  EXPECT_EQ(requests_[0].info.id(), 53);
  // A repeat that arrives before the answer is neither passed to the application again nor
  // answered.
  feed(unitOf(70000, kRequest, 53, {1}));
  EXPECT_EQ(requests_.size(), 1U);
  EXPECT_TRUE(takeSent().empty());

  requests_[0].completer.complete(
      ResponseOutcome(std::make_shared<const RawMessage>(54, Bytes{8})));
  scheduler_.runUntilIdle();
  auto sent = takeSent();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].seq, 70000U);
  EXPECT_EQ(sent[0].messageClass, MessageClass::response);
  EXPECT_EQ(sent[0].id, 54);

  updateAt(8s);
  // The stored response is sent again without asking the application. Eight seconds is still
  // inside the limit.
  feed(unitOf(70000, kRequest, 53, {1}));
  sent = takeSent();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].payload, (Bytes{8}));
  EXPECT_EQ(guarantor_.peerStats().responseRetries, 1);

  // Between eight and twelve seconds the response is no longer repeated, but the request is still
  // known, so the repeat has no effect.
  updateAt(8s + 1ms);
  feed(unitOf(70000, kRequest, 53, {1}));
  EXPECT_TRUE(takeSent().empty());
  EXPECT_EQ(requests_.size(), 1U);

  // Past twelve seconds the number is forgotten, and the same unit reaches the application as a
  // new request. The repeats in between never added to requestsReceived, which ends at 2.
  updateAt(12s + 1ms);
  feed(unitOf(70000, kRequest, 53, {1}));
  EXPECT_EQ(requests_.size(), 2U);
  const PeerStats stats = guarantor_.peerStats();
  EXPECT_EQ(stats.requestsReceived, 2);
  EXPECT_EQ(stats.responseRetries, 1);
}

TEST_F(GuarantorTest, UnansweredRequestExpiresAtEightSecondsAndLateAnswerIsNotSent) {
  feed(unitOf(3, kRequest, 53));
  ASSERT_EQ(requests_.size(), 1U);
  takeLogs();
  updateAt(8s);
  EXPECT_EQ(takeLogs().find("Incoming request error"), std::string::npos);
  // Expiry starts after eight seconds, not at it. From then on complete() returns false and the
  // answer is discarded, so the application can tell that it came too late.
  updateAt(8s + 1ms);
  const std::string logs = takeLogs();
  EXPECT_NE(logs.find("[SEVERE] [app] Incoming request error. Timeout error. Incoming request "
                      "timeout"),
            std::string::npos)
      << logs;
  EXPECT_FALSE(requests_[0].completer.complete(
      ResponseOutcome(std::make_shared<const RawMessage>(54, Bytes{}))));
  scheduler_.runUntilIdle();
  EXPECT_TRUE(takeSent().empty());
}

TEST_F(GuarantorTest, ApplicationGivingUpRemovesTheRequest) {
  feed(unitOf(4, kRequest, 53));
  ASSERT_EQ(requests_.size(), 1U);
  // Completing with an error ends the request on this side: it is logged, and no unit goes to the
  // peer.
  requests_[0].completer.complete(ResponseOutcome(common::InternalError::create("no answer")));
  scheduler_.runUntilIdle();
  EXPECT_NE(takeLogs().find("Incoming request error. Internal error. no answer"),
            std::string::npos);
  // Seen, but no longer pending: a repeat is neither answered nor run again.
  feed(unitOf(4, kRequest, 53));
  EXPECT_EQ(requests_.size(), 1U);
  EXPECT_TRUE(takeSent().empty());
}

struct DataStep {
  int id;
  std::uint32_t seq;
  // Virtual time to let pass before the unit arrives.
  common::Duration waitBefore{0};
};

// The payload of each unit is its own sequence number, so delivered lists the numbers that were
// accepted, in order. Without a log text, the log is not checked.
struct DataCase {
  const char* name;
  std::vector<DataStep> steps;
  std::vector<std::int64_t> delivered;
  PeerStats stats;
  const char* log = nullptr;
};

// Leaves the other counters at their defaults. The comparison covers the whole struct, so a case
// also fails if handling data touches an unrelated counter.
PeerStats dataStats(std::int64_t received, std::int64_t duplicates, std::int64_t outOfOrder,
                    std::int64_t lost, std::int64_t resets) {
  PeerStats stats;
  stats.dataReceived = received;
  stats.dataDuplicates = duplicates;
  stats.dataOutOfOrder = outOfOrder;
  stats.dataLost = lost;
  stats.resets = resets;
  return stats;
}

// After a gap from 10 to 14, 11 to 13 count as lost. When 11 then comes late it is counted as out
// of order, is not delivered, and the loss stays at 3. A number below the oldest retained one
// means that the peer started again: it is delivered and counted as a reset. Silence empties the
// window but keeps the last number, so after 10 a 5 is a reset, a 10 is new, and a 13 counts 13 -
// 10 - 1 = 2 as lost.
TEST_F(GuarantorTest, DataHandlingInOrderOfItsRules) {
  // In the case that clears every id, 5 on id 2 also drops what was known of id 1, so 3 after 50
  // is a first number and not a second reset. In the wrapped window, 1 to 4 have expired by the
  // time 9 arrives at 12.1 s, leaving 5 as the oldest: the skipped 10 counts as one loss, the
  // second 12 as a duplicate, and the late 10, being above 5, as out of order.
  const DataCase cases[] = {
      {"first seq counts no loss", {{1, 7}}, {7}, dataStats(1, 0, 0, 0, 0)},
      {"duplicate",
       {{1, 3}, {1, 3}},
       {3},
       dataStats(1, 1, 0, 0, 0),
       "Duplicate sequence 3 detected for message id 1. Last 3"},
      {"gap counted, then late unit out of order",
       {{1, 10}, {1, 14}, {1, 11}},
       {10, 14},
       dataStats(2, 0, 1, 3, 0),
       "Out-of-order sequence 11 detected for message id 1. Last 14, oldest retained 10"},
      {"lower than retained resets",
       {{1, 10}, {1, 12}, {1, 4}},
       {10, 12, 4},
       dataStats(3, 0, 0, 1, 1)},
      {"lower after silence resets",
       {{1, 10}, {1, 5, 12s + 100ms}},
       {10, 5},
       dataStats(2, 0, 0, 0, 1)},
      {"equal after silence is new without loss",
       {{1, 10}, {1, 10, 12s + 100ms}},
       {10, 10},
       dataStats(2, 0, 0, 0, 0)},
      {"higher after silence counts the gap",
       {{1, 10}, {1, 13, 12s + 100ms}},
       {10, 13},
       dataStats(2, 0, 0, 2, 0)},
      {"retained for twelve seconds", {{1, 10}, {1, 10, 12s}}, {10}, dataStats(1, 1, 0, 0, 0)},
      {"reset clears every id",
       {{1, 50}, {2, 100}, {2, 5}, {1, 3}},
       {50, 100, 5, 3},
       dataStats(4, 0, 0, 0, 1)},
      {"ids count on their own", {{1, 5}, {2, 1}, {1, 6}}, {5, 1, 6}, dataStats(3, 0, 0, 0, 0)},
      // The window's ring has dropped its oldest seqs and wrapped; a duplicate and a late unit
      // are still told apart inside it.
      {"duplicate and late unit once the window wrapped",
       {{1, 1},
        {1, 2},
        {1, 3},
        {1, 4},
        {1, 5, 6s},
        {1, 6},
        {1, 7},
        {1, 8},
        {1, 9, 6s + 100ms},
        {1, 11},
        {1, 12},
        {1, 13},
        {1, 12},
        {1, 10}},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13},
       dataStats(12, 1, 1, 1, 0)},
      {"wrap of the peer's numbering resets",
       {{1, 0xFFFFFFFE}, {1, 0xFFFFFFFF}, {1, 1}},
       {0xFFFFFFFE, 0xFFFFFFFF, 1},
       dataStats(3, 0, 0, 0, 1)},
  };
  for (const DataCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new guarantor for each case, so windows and counters begin empty.
    Guarantor guarantor;
    std::vector<std::int64_t> delivered;
    const auto sub = guarantor.dataStream().listen([&](const common::MessageInfo& info) {
      std::int64_t value = 0;
      for (std::size_t i = 0; i < 4; ++i) {
        // Rebuilt in 64 bits, lowest byte first, so that 0xFFFFFFFE stays a positive number.
        value |= static_cast<std::int64_t>(info.payload()[i]) << (8 * i);
      }
      delivered.push_back(value);
    });
    takeLogs();
    for (const DataStep& step : c.steps) {
      // Waits in ticks with an update after each, as expiry depends on update(). The last tick is
      // cut to what is left, so the wait is never overshot: the case at exactly 12 s must not slip
      // past the limit.
      for (common::Duration waited{0}; waited < step.waitBefore; waited += 100ms) {
        scheduler_.advance(std::min<common::Duration>(100ms, step.waitBefore - waited));
        guarantor.update(now());
      }
      const Bytes payload{
          static_cast<std::uint8_t>(step.seq), static_cast<std::uint8_t>(step.seq >> 8),
          static_cast<std::uint8_t>(step.seq >> 16), static_cast<std::uint8_t>(step.seq >> 24)};
      guarantor.processIncomingMessage(
          common::SharedBytes(unitOf(step.seq, kData, step.id, payload)), now());
    }
    scheduler_.runUntilIdle();
    EXPECT_EQ(delivered, c.delivered);
    EXPECT_EQ(guarantor.peerStats(), c.stats);
    if (c.log != nullptr) {
      EXPECT_NE(takeLogs().find(c.log), std::string::npos);
    }
  }
}

TEST_F(GuarantorTest, UnitsOfOnePayloadInOrderUntilOneDoesNotParse) {
  struct Case {
    const char* name;
    Bytes tail;
  };
  // Bytes 6 to 9 of a unit are its size field. Here it is filled with 0xFF while a single byte
  // follows, so adding the size to an offset must not wrap around.
  Bytes hugeSize = unitOf(9, kData, 3, {});
  for (std::size_t i = 6; i < 10; ++i) {
    hugeSize[i] = 0xFF;
  }
  hugeSize.push_back(9);
  Bytes classThree = unitOf(9, 3, 3, {9});
  Bytes truncated = unitOf(9, kData, 3, {9});
  // The bytes 0xE8 and 0x03 claim 0x03E8 = 1000 bytes of payload, far more than what follows.
  truncated[6] = 0xE8;
  truncated[7] = 0x03;
  // The four stray bytes run into the unit behind them and read as a header with a size of
  // 0x05000000, which is beyond the end as well.
  for (const Case& c :
       {Case{"class byte 3", classThree}, Case{"size 0xFFFFFFFF", hugeSize},
        Case{"size beyond the end", truncated}, Case{"four stray bytes", Bytes{1, 2, 3, 4}}}) {
    SCOPED_TRACE(c.name);
    Guarantor guarantor;
    std::vector<std::int64_t> delivered;
    const auto sub = guarantor.dataStream().listen(
        [&](const common::MessageInfo& info) { delivered.push_back(info.payload()[0]); });
    // Three different ids, so that 1 is a first number for each and no unit is dropped as a
    // duplicate.
    Bytes payload = unitOf(1, kData, 3, {1});
    const Bytes second = unitOf(1, kData, 4, {2});
    payload.insert(payload.end(), second.begin(), second.end());
    payload.insert(payload.end(), c.tail.begin(), c.tail.end());
    const Bytes after = unitOf(1, kData, 5, {3});
    payload.insert(payload.end(), after.begin(), after.end());
    guarantor.processIncomingMessage(common::SharedBytes(payload), now());
    scheduler_.runUntilIdle();
    // Units before the bad one are delivered. The valid unit behind it is not, since a unit's
    // start is known only from the size of the one before.
    EXPECT_EQ(delivered, (std::vector<std::int64_t>{1, 2}));
  }
}

TEST_F(GuarantorTest, DataIsNumberedPerMessageId) {
  for (const int id : {11, 32, 11, 11, 32}) {
    EXPECT_EQ(guarantor_.prepareOutgoingData(RawMessage(id, {})), nullptr);
  }
  scheduler_.runUntilIdle();
  std::vector<std::pair<int, std::uint32_t>> numbered;
  for (const auto& unit : takeSent()) {
    EXPECT_EQ(unit.messageClass, MessageClass::data);
    numbered.emplace_back(unit.id, unit.seq);
  }
  // Each id counts from 1 on its own: the third unit of id 11 is number 3, while id 32 is then
  // still at 1.
  EXPECT_EQ(numbered, (std::vector<std::pair<int, std::uint32_t>>{
                          {11, 1}, {32, 1}, {11, 2}, {11, 3}, {32, 2}}));
  EXPECT_EQ(guarantor_.peerStats().dataSent, 5);
  // Data is never resent.
  tickFor(1s);
  EXPECT_TRUE(takeSent().empty());
}

TEST_F(GuarantorTest, HeaderPacksLowThirtyTwoBitsOfSeq) {
  // Of 0x100000005 only the low 32 bits are packed, giving 5 0 0 0. Then come the class, the id,
  // the size as 1 0 0 0 and the payload byte.
  const auto packed = Header{MessageClass::response, 0x1'00000005}.pack(RawMessage(46, {7}));
  ASSERT_TRUE(packed.ok());
  EXPECT_EQ(packed.value(), (Bytes{5, 0, 0, 0, 2, 46, 1, 0, 0, 0, 7}));
  const auto [unit, consumed] = Header::unpack(common::SharedBytes(unitOf(0xFFFFFFFF, kData, 1)));
  ASSERT_TRUE(unit);
  // The number is read as unsigned, so the largest one does not turn into -1.
  EXPECT_EQ(unit->header.seq, 4294967295);
  EXPECT_EQ(consumed, 10);
}

// The reply is taken by value and so lives in the coroutine for as long as it waits. The vector is
// reached by pointer and must outlive the returned task.
common::Task<void> recordOutcome(common::Task<common::Result<common::MessageInfo>> reply,
                                 std::vector<std::string>* events) {
  const auto result = co_await reply;
  events->push_back(result.ok() ? "answered" : messageOf(result.error()));
}

TEST_F(GuarantorTest, DisposeFailsPendingWorkAndLateCompletionsAreHarmless) {
  std::vector<std::string> events;
  // The payload byte 0xEE is 238 in decimal, a marker that is searched for in the log further
  // down.
  auto flow = recordOutcome(guarantor_.prepareOutgoingRequest(RawMessage(37, {0xEE, 0xEE}), now()),
                            &events);
  feed(unitOf(8, kRequest, 53, {0xEE}));
  feed(unitOf(1, kData, 3, {0xEE}));
  ASSERT_EQ(requests_.size(), 1U);
  takeSent();
  const auto doneSub =
      guarantor_.dataStream().listen(nullptr, nullptr, [&] { events.emplace_back("data done"); });
  takeLogs();

  guarantor_.dispose();
  // dispose() does not run continuations itself; a waiting caller learns of the failure when the
  // scheduler runs next.
  EXPECT_TRUE(events.empty()) << "completed inside dispose()";
  scheduler_.runUntilIdle();

  // Streams are closed before the pending requests fail.
  EXPECT_EQ(events, (std::vector<std::string>{"data done", "Guarantor terminated"}));
  const std::string logs = takeLogs();
  // The summary is written while the pending work is still counted, so it shows what was cut off.
  EXPECT_NE(logs.find("guarantor: dispose <Guarantor requestSeq=1 outgoingRequests=1 "
                      "finishedRequests=0 incomingRequests=1 seenRequests=1 dataStreams=1>"),
            std::string::npos)
      << logs;
  EXPECT_NE(logs.find("Incoming request error. Internal error. Guarantor terminated"),
            std::string::npos);
  // Time stamps may hold any digits; the payload byte 0xEE must appear nowhere else.
  const std::string withoutTimes = std::regex_replace(logs, std::regex(R"(\[\d{4}-[^\]]*\])"), "");
  EXPECT_EQ(withoutTimes.find("238"), std::string::npos) << "payload bytes in the log";

  EXPECT_FALSE(requests_[0].completer.complete(
      ResponseOutcome(std::make_shared<const RawMessage>(54, Bytes{}))));
  // After dispose(), incoming units are ignored, and an update ten seconds on, well past the
  // request deadline, neither resends nor fails anything.
  feed(unitOf(1, kResponse, 46));
  guarantor_.update(now() + 10s);
  scheduler_.runUntilIdle();
  EXPECT_TRUE(takeSent().empty());
  // A request made after the end still gets a reply that completes, so a caller that awaits it
  // does not hang. It fails with the same error and is not sent.
  auto afterwards = guarantor_.prepareOutgoingRequest(RawMessage(37, {}), now());
  scheduler_.runUntilIdle();
  ASSERT_TRUE(afterwards.done());
  EXPECT_EQ(messageOf(afterwards.result().error()), "Guarantor terminated");
}

TEST_F(GuarantorTest, TerminatedErrorHasNoStackText) {
  auto reply = guarantor_.prepareOutgoingRequest(RawMessage(37, {}), now());
  guarantor_.dispose();
  scheduler_.runUntilIdle();
  ASSERT_TRUE(reply.done());
  ASSERT_FALSE(reply.result().ok());
  // Ending the guarantor is an expected outcome for its callers, and its error comes without the
  // stack trace that a timeout carries.
  EXPECT_TRUE(reply.result().error()->stackTraceString().empty());
}

// A failed request's continuation may send the next request while update() is still running.
common::Task<void> retryOnce(Guarantor* guarantor, int* attempts) {
  auto first =
      co_await guarantor->prepareOutgoingRequest(RawMessage(37, {}), common::MonotonicClock::now());
  // Reaches 1 when the first request has failed and 2 when the second has been answered, so the
  // count shows where the coroutine is waiting.
  ++*attempts;
  if (!first.ok()) {
    auto second = co_await guarantor->prepareOutgoingRequest(RawMessage(37, {}),
                                                             common::MonotonicClock::now());
    ++*attempts;
  }
}

TEST_F(GuarantorTest, ContinuationOfFailedRequestMaySendAgain) {
  int attempts = 0;
  common::Task<void> flow = retryOnce(&guarantor_, &attempts);
  // The first request times out on the last tick, at 3 s. The coroutine then sends the second with
  // number 2, which the response below answers.
  tickFor(3s);
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(guarantor_.peerStats().requestsSent, 2);
  feed(unitOf(2, kResponse, 46));
  EXPECT_EQ(attempts, 2);
  EXPECT_TRUE(flow.done());
}

}  // namespace
}  // namespace pylox
