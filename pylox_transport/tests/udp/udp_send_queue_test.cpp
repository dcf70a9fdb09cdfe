#include "pylox_transport/src/udp/udp_send_queue.h"

#include <gtest/gtest.h>

#include "common/async/fake_scheduler.h"
#include "pylox_transport/tests/udp/fake_datagram_socket.h"

namespace pylox {
namespace {

using namespace std::chrono_literals;
using fakes::FakeDatagramSocket;
using Outcome = FakeDatagramSocket::Outcome;

std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t fill = 7) {
  return std::vector<std::uint8_t>(n, fill);
}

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
  queue_.flush();
  EXPECT_TRUE(socket_.sent.empty());
  EXPECT_TRUE(sentReports_.empty());
  EXPECT_EQ(queue_.size(), 0U);
  EXPECT_FALSE(socket_.writeEvents);
}

TEST_F(UdpSendQueueTest, StaleDatagramDoesNotBlockANewOne) {
  socket_.outcomes = {Outcome{0, {}}};
  ASSERT_TRUE(queue_.enqueue(bytes(10), "127.0.0.1", 9000));
  scheduler_.advance(50ms);
  EXPECT_TRUE(queue_.enqueue(bytes(12), "127.0.0.1", 9000));
  ASSERT_EQ(socket_.sent.size(), 1U);
  EXPECT_EQ(socket_.sent[0].data.size(), 12U);
}

TEST_F(UdpSendQueueTest, PartialOrFailedSendIsRetriedWithoutSpinningUntilItsTimeout) {
  for (const Outcome& first : {Outcome{4, {}}, Outcome{0, "sendto: Network is unreachable"}}) {
    socket_.sent.clear();
    socket_.sendCalls = 0;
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
  socket_.outcomes = std::deque<Outcome>(40, Outcome{0, "sendto: Network is unreachable"});
  ASSERT_TRUE(queue_.enqueue(bytes(10), "127.0.0.1", 9000));
  scheduler_.advance(100ms);
  EXPECT_EQ(queue_.size(), 0U) << "given up after 50 ms";
  EXPECT_LE(socket_.sendCalls, 11);
  EXPECT_EQ(scheduler_.pendingTimers(), 0U);
}

TEST_F(UdpSendQueueTest, ClearDropsWithoutSending) {
  socket_.outcomes = {Outcome{0, {}}};
  ASSERT_TRUE(queue_.enqueue(bytes(10), "127.0.0.1", 9000));
  queue_.clear();
  queue_.flush();
  EXPECT_TRUE(socket_.sent.empty());
  EXPECT_EQ(queue_.size(), 0U);
}

}  // namespace
}  // namespace pylox
