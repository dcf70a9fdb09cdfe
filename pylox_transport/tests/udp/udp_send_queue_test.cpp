/*
 * Checks what UdpSendQueue does with a datagram when the socket takes it, would block, takes only
 * part of it or fails. The fake's scripted outcomes decide the attempts, and once the script runs
 * out the whole datagram is taken. Time moves only when a test advances the scheduler, and a test
 * calls flush() itself in place of the write event. What left is read from the fake, what was
 * reported from the list the callback fills.
 */
#include "pylox_transport/src/udp/udp_send_queue.h"

#include <gtest/gtest.h>

#include "common/async/fake_scheduler.h"
#include "common/logger/logger.h"
#include "pylox_transport/tests/support/link_test_support.h"
#include "pylox_transport/tests/udp/fake_datagram_socket.h"

namespace pylox {
namespace {

using namespace std::chrono_literals;
using fakes::FakeDatagramSocket;
using test_support::countOf;
using Outcome = FakeDatagramSocket::Outcome;

std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t fill = 7) {
  return std::vector<std::uint8_t>(n, fill);
}

// The queue is declared last because it refers to the socket and its callback writes to
// sentReports_; the scheduler is first, so it outlives the queue.
class UdpSendQueueTest : public ::testing::Test {
 protected:
  common::FakeScheduler scheduler_;
  FakeDatagramSocket socket_;
  std::vector<std::pair<std::size_t, std::optional<common::NodeAddress>>> sentReports_;
  UdpSendQueue queue_{socket_, [this](std::size_t n, std::optional<common::NodeAddress> tag) {
                        sentReports_.emplace_back(n, tag);
                      }};
};

TEST_F(UdpSendQueueTest, SendsAtOnceWhenTheSocketTakesIt) {
  EXPECT_TRUE(queue_.enqueue(bytes(20), "127.0.0.1", 9000, common::NodeAddress(0x42)));
  ASSERT_EQ(socket_.sent.size(), 1U);
  EXPECT_EQ(socket_.sent[0].address, "127.0.0.1");
  EXPECT_EQ(socket_.sent[0].port, 9000);
  ASSERT_EQ(sentReports_.size(), 1U);
  EXPECT_EQ(sentReports_[0].first, 20U);
  EXPECT_EQ(sentReports_[0].second, common::NodeAddress(0x42));
  EXPECT_EQ(queue_.size(), 0U);
  EXPECT_FALSE(socket_.writeEvents);
}

TEST_F(UdpSendQueueTest, WouldBlockWaitsForTheWriteEventAndKeepsOneSlot) {
  // Zero bytes without an error text is a socket that would block. Only this attempt is scripted,
  // so the later flush() meets a socket that takes everything.
  socket_.outcomes = {Outcome{0, {}}};
  EXPECT_TRUE(queue_.enqueue(bytes(10), "127.0.0.1", 9000));
  EXPECT_TRUE(socket_.writeEvents);
  EXPECT_FALSE(queue_.enqueue(bytes(11), "127.0.0.1", 9000)) << "the one slot is taken";

  scheduler_.advance(10ms);
  queue_.flush();  // the write event
  ASSERT_EQ(socket_.sent.size(), 1U);
  EXPECT_EQ(socket_.sent[0].data.size(), 10U)
      << "the waiting datagram left, the second was dropped";
  EXPECT_FALSE(socket_.writeEvents);
}

TEST_F(UdpSendQueueTest, DatagramOlderThanFiftyMillisecondsIsDropped) {
  socket_.outcomes = {Outcome{0, {}}};
  ASSERT_TRUE(queue_.enqueue(bytes(10), "127.0.0.1", 9000));
  scheduler_.advance(60ms);
  // The fake would take the datagram now, so the empty list shows that it was dropped for its age.
  // A dropped datagram is not reported as sent.
  queue_.flush();
  EXPECT_TRUE(socket_.sent.empty());
  EXPECT_TRUE(sentReports_.empty());
  EXPECT_EQ(queue_.size(), 0U);
  EXPECT_FALSE(socket_.writeEvents);
}

TEST_F(UdpSendQueueTest, StaleDatagramDoesNotBlockANewOne) {
  socket_.outcomes = {Outcome{0, {}}};
  ASSERT_TRUE(queue_.enqueue(bytes(10), "127.0.0.1", 9000));
  // At exactly 50 ms the waiting datagram is already too old to keep the slot, so the new one is
  // accepted and leaves at once.
  scheduler_.advance(50ms);
  EXPECT_TRUE(queue_.enqueue(bytes(12), "127.0.0.1", 9000));
  ASSERT_EQ(socket_.sent.size(), 1U);
  EXPECT_EQ(socket_.sent[0].data.size(), 12U);
}

TEST_F(UdpSendQueueTest, PartialOrFailedSendIsRetriedWithoutSpinningUntilItsTimeout) {
  for (const Outcome& first : {Outcome{4, {}}, Outcome{0, "sendto: Network is unreachable"}}) {
    socket_.sent.clear();
    socket_.sendCalls = 0;
    // Attempts come at 0, 5 and 10 ms: two fail by script and the third takes all. Taking 4 of 10
    // bytes counts as a failure just as an error does, and the fake records whole datagrams only.
    socket_.outcomes = {first, first};
    ASSERT_TRUE(queue_.enqueue(bytes(10), "127.0.0.1", 9000));
    EXPECT_EQ(socket_.sendCalls, 1);
    EXPECT_EQ(queue_.size(), 1U) << "stays at the head";

    scheduler_.advance(5ms);
    EXPECT_EQ(socket_.sendCalls, 2) << "one paced retry, still failing";
    scheduler_.advance(5ms);
    EXPECT_EQ(socket_.sendCalls, 3);
    ASSERT_EQ(socket_.sent.size(), 1U) << "third attempt takes it whole";
    EXPECT_EQ(queue_.size(), 0U);
  }

  socket_.sendCalls = 0;
  // Forty failures outlast the datagram: one attempt at once and at most ten retries, 5 ms apart
  // within 50 ms, give the limit of 11.
  socket_.outcomes = std::deque<Outcome>(40, Outcome{0, "sendto: Network is unreachable"});
  ASSERT_TRUE(queue_.enqueue(bytes(10), "127.0.0.1", 9000));
  scheduler_.advance(100ms);
  EXPECT_EQ(queue_.size(), 0U) << "given up after 50 ms";
  EXPECT_LE(socket_.sendCalls, 11);
  EXPECT_EQ(scheduler_.pendingTimers(), 0U);
}

TEST_F(UdpSendQueueTest, FailingRetriesLogEachKindOncePerSecondWithItsOwnCount) {
  common::initLogger("");
  // A route that is gone, alternating the two kinds of failure.
  socket_.outcomes.clear();
  // The kind alternates by attempt, not by datagram. Twenty datagrams of at most 11 attempts use
  // 220 outcomes, so the script does not run out.
  for (int i = 0; i < 1000; ++i) {
    socket_.outcomes.push_back(i % 2 == 0 ? Outcome{4, {}}
                                          : Outcome{0, "sendto: Network is unreachable"});
  }
  ::testing::internal::CaptureStdout();
  // Each datagram has used up its 50 ms when the next one is queued, so the slot is free again.
  // The rounds add up to one second.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(queue_.enqueue(bytes(10), "127.0.0.1", 9000));
    scheduler_.advance(50ms);
  }
  const std::string flood = ::testing::internal::GetCapturedStdout();
  const int attempts = socket_.sendCalls;
  ASSERT_GT(attempts, 100);
  EXPECT_EQ(countOf(flood, "[SEVERE] [app] Unexpected error in socket send"), 1U) << flood;
  EXPECT_EQ(countOf(flood, "Exception sendto: Network is unreachable"), 1U) << flood;

  scheduler_.advance(1s);
  ::testing::internal::CaptureStdout();
  // One attempt now and one retry after 5 ms give one failure of each kind, whichever is next in
  // the script.
  ASSERT_TRUE(queue_.enqueue(bytes(10), "127.0.0.1", 9000));
  scheduler_.advance(5ms);
  const std::string later = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(socket_.sendCalls, attempts + 2);
  // The first attempt is a partial one, so an odd count has one more of these: 201 attempts would
  // be 101 partial and 100 failed. One line of each kind was printed, hence the minus one below.
  const int partial = (attempts + 1) / 2;
  const int failed = attempts / 2;
  EXPECT_NE(later.find("Unexpected error in socket send (" + std::to_string(partial - 1) +
                       " similar lines suppressed)"),
            std::string::npos)
      << later;
  EXPECT_NE(later.find("Exception sendto: Network is unreachable (" + std::to_string(failed - 1) +
                       " similar lines suppressed)"),
            std::string::npos)
      << later;
  common::shutdownLogger();
}

TEST_F(UdpSendQueueTest, ClearDropsWithoutSending) {
  socket_.outcomes = {Outcome{0, {}}};
  ASSERT_TRUE(queue_.enqueue(bytes(10), "127.0.0.1", 9000));
  // The script is used up, so a datagram still queued would be sent by the next flush().
  queue_.clear();
  queue_.flush();
  EXPECT_TRUE(socket_.sent.empty());
  EXPECT_EQ(queue_.size(), 0U);
}

}  // namespace
}  // namespace pylox
