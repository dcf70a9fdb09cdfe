/*
 * Drives the gate with datagrams sealed in the test, over a fake socket and in virtual time, and
 * checks its acknowledgements, errors, log lines, counters and delivered pictures. The fixture
 * registers one stream; a test then hands a datagram straight to handleDatagram and gets its error
 * back, or queues it on the socket and raises a read event, where errors end up in the log. What
 * the gate holds is read indirectly, from the masks of the acknowledgements it sends. The socket
 * exists only once the gate has been started, so the helpers that touch it need start() first.
 */
#include "lumvane/video_gate/video_gate_service.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/async/fake_scheduler.h"
#include "common/logger/logger.h"
#include "lumvane/video_gate/tests/support/datagram_sealer.h"
#include "lumvane/video_gate/tests/support/fragment_sender.h"
#include "pylox_transport/tests/udp/fake_datagram_socket.h"

namespace lumvane::video_gate {
namespace {

namespace vt = lumvane::video_gate::testing;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using common::NodeAddress;
using pylox::SocketEvent;
using pylox::fakes::FakeDatagramSocket;

constexpr std::uint32_t kNode = 0x0A000002;
constexpr std::uint16_t kDronePort = 5000;
const std::string kDrone = "127.0.0.1";
const Bytes kKey(16, 0x11);
const Bytes kOtherKey(16, 0x22);

std::string messageOf(const common::QxErrorPtr& error) {
  // A null error also gives the placeholder text, so a missing error shows up as a failed
  // comparison and not as a crash.
  const auto* internal = dynamic_cast<const common::InternalError*>(error.get());
  return internal != nullptr ? internal->message() : "<not an internal error>";
}

vt::DatagramSealer sealerFor(const Bytes& key, std::uint32_t node, std::uint8_t streamId) {
  auto sealer = vt::DatagramSealer::fromKey(key, node, streamId);
  EXPECT_TRUE(sealer.ok());
  return std::move(sealer).value();
}

// A fragment of frame `frameSeq` that never completes (4096 fragments), so that only the rings,
// the sender and the acknowledgements move.
vt::SentFragment fragment(std::int64_t fragSeq, std::int64_t streamTimestamp = 1'000'000,
                          std::int64_t frameSeq = 0) {
  vt::SentFragment f;
  // Negative and different for each number, so an acknowledgement that echoes it can be told
  // apart: fragment 14 carries -1014.
  f.header.sendTimestamp = -1000 - fragSeq;
  f.header.streamTimestamp = streamTimestamp;
  f.header.fragSeq = fragSeq;
  f.header.frameSeq = frameSeq;
  // Keeps the index below the total for large numbers too: 5000 gives 904.
  f.header.fragIdx = fragSeq % 4096;
  f.header.fragsTotal = 4096;
  f.data = {1, 2, 3};
  return f;
}

std::size_t countOf(const std::string& log, const std::string& text) {
  std::size_t n = 0;
  for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
    ++n;
  }
  return n;
}

VideoStreamStats untouched(std::uint32_t node = kNode, int streamId = 0) {
  VideoStreamStats stats;
  stats.manetAddress = node;
  stats.streamId = streamId;
  return stats;
}

struct SentAck {
  korvesta::StreamFragmentAck ack;
  std::string address;
  std::uint16_t port = 0;
};

// A gate with stream 0 of kNode registered, over a fake socket, in virtual time.
class VideoGateTest : public ::testing::Test {
 protected:
  VideoGateTest() {
    common::initLogger("");
    EXPECT_EQ(gate_.addStream(NodeAddress(kNode), 0, kKey), nullptr);
  }
  ~VideoGateTest() override { common::shutdownLogger(); }

  void start() {
    auto task = gate_.start(VideoGateConfig{});
    ASSERT_TRUE(task.done());
    ASSERT_EQ(task.takeResult(), nullptr);
  }

  // Seals anew at each call, so the same fragment passed twice gives two different datagrams.
  // Tests of byte copies seal once and pass the same bytes again.
  common::QxErrorPtr receive(const vt::SentFragment& f, const std::string& address = kDrone,
                             std::uint16_t port = kDronePort) {
    return gate_.handleDatagram(sealer_.seal(f), address, port);
  }

  // Hands the datagrams to the gate through one read event; gives what was logged.
  std::string deliver(const std::vector<Bytes>& datagrams, const std::string& address = kDrone,
                      std::uint16_t port = kDronePort) {
    for (const Bytes& datagram : datagrams) {
      socket_->incoming.push_back({datagram, address, port});
    }
    return logged([&] { socket_->raise(SocketEvent::read); });
  }

  // Runs the scheduler until idle inside the capture, so lines logged on a later turn are
  // included. GoogleTest allows one stdout capture at a time, so the action must not call
  // deliver() or logged() itself.
  template <typename F>
  std::string logged(F&& action) {
    ::testing::internal::CaptureStdout();
    action();
    scheduler_.runUntilIdle();
    return ::testing::internal::GetCapturedStdout();
  }

  // Every datagram sent so far, each checked to be one 25-byte frame of video-link id 13.
  [[nodiscard]] std::vector<SentAck> acks() const {
    std::vector<SentAck> acks;
    for (const auto& sent : socket_->sent) {
      EXPECT_EQ(sent.data.size(), 25U);
      EXPECT_EQ(sent.data[0], 13);
      // The four bytes after the id give the length that follows, lowest byte first: 20, which
      // with the 5 bytes before it makes 25.
      EXPECT_EQ(Bytes(sent.data.begin() + 1, sent.data.begin() + 5), (Bytes{20, 0, 0, 0}));
      auto decoded = korvesta::StreamFragmentAck::deserialize(std::span(sent.data).subspan(5));
      EXPECT_TRUE(decoded.message.has_value());
      acks.push_back(
          {decoded.message.value_or(korvesta::StreamFragmentAck{}), sent.address, sent.port});
    }
    return acks;
  }

  [[nodiscard]] std::vector<std::int64_t> masks() const {
    std::vector<std::int64_t> masks;
    for (const SentAck& sent : acks()) {
      masks.push_back(sent.ack.ackMask);
    }
    return masks;
  }

  [[nodiscard]] VideoStreamStats statsOfFirst() const { return gate_.getStreamsStats().at(0); }

  // The stream registered anew, with nothing sent yet.
  void freshStream() {
    // Removing the stream forgets what was held for it, while the gate and its socket stay up.
    // That lets one test run many cases without starting again.
    gate_.removeStream(NodeAddress(kNode), 0);
    ASSERT_EQ(gate_.addStream(NodeAddress(kNode), 0, kKey), nullptr);
    socket_->sent.clear();
  }

  common::FakeScheduler scheduler_;
  CameraStateNotifier camera_;
  // Owned by the gate and set by the factory below at each bind, so it is null before start() and
  // names a new socket after a restart.
  FakeDatagramSocket* socket_ = nullptr;
  std::vector<std::tuple<std::string, int, bool>> binds_;
  // Declared after the members the factory writes to, so they exist before the gate is built and
  // outlive it.
  VideoGateService gate_{
      camera_,
      [this](const std::string& host, int port,
             bool broadcast) -> common::Result<std::unique_ptr<pylox::DatagramSocket>> {
        binds_.emplace_back(host, port, broadcast);
        auto socket = std::make_unique<FakeDatagramSocket>();
        socket_ = socket.get();
        return std::unique_ptr<pylox::DatagramSocket>(std::move(socket));
      }};
  vt::DatagramSealer sealer_ = sealerFor(kKey, kNode, 0);
};

TEST_F(VideoGateTest, StartAsksForALargeReceiveBufferAndLogsTheGrant) {
  const std::string log = logged([&] { start(); });
  EXPECT_EQ(socket_->receiveBufferRequests, std::vector<std::size_t>{pylox::kReceiveBufferRequest});
  // The size asked for is not granted here, and start() still succeeds: the refusal is reported,
  // not treated as a failure.
  EXPECT_NE(log.find("VideoGate receive buffer: 4194304 B refused"), std::string::npos) << log;
}

TEST_F(VideoGateTest, DatagramsOfUnregisteredStreamsLeaveNoTrace) {
  start();
  auto otherNode = sealerFor(kKey, kNode + 1, 0);
  auto otherStream = sealerFor(kKey, kNode, 1);

  const std::string log =
      deliver({otherNode.seal(fragment(1)), otherStream.seal(fragment(1)), Bytes(4, 0)});

  EXPECT_EQ(log, "");
  EXPECT_TRUE(socket_->sent.empty());
  EXPECT_EQ(statsOfFirst(), untouched());
}

TEST_F(VideoGateTest, DatagramsThatDoNotOpenOrDecodeChangeNothing) {
  start();
  // The registered stream's 5-byte header, then zeros up to `size` bytes.
  const auto headed = [](std::size_t size) {
    Bytes bytes(size, 0);
    for (std::size_t i = 0; i < std::min<std::size_t>(4, size); ++i) {
      // The node goes in lowest byte first: 0x0A000002 becomes 02 00 00 0A. The fifth byte, the
      // stream id, stays 0, and the min() keeps sizes below 4 in bounds.
      bytes[i] = static_cast<std::uint8_t>(kNode >> (8 * i));
    }
    return bytes;
  };
  auto wrongKey = sealerFor(kOtherKey, kNode, 0);
  Bytes forgedTag = sealer_.seal(fragment(1));
  forgedTag.back() ^= 1;
  Bytes forgedNonce = sealer_.seal(fragment(1));
  // Byte 5 is the first after the header, where the nonce begins; the tag ends the datagram, so
  // its last byte is flipped above.
  forgedNonce[5] ^= 1;
  auto beyondIndex = fragment(1);
  // Index 4096 is one past the last place in a record of 4096 fragments, and the total of 4097
  // below is one more than it can hold.
  beyondIndex.header.fragIdx = 4096;
  beyondIndex.header.fragsTotal = 0;
  auto beyondTotal = fragment(1);
  beyondTotal.header.fragsTotal = 4097;

  struct Case {
    const char* name;
    Bytes datagram;
    // Nothing: dropped without an error; empty: any error.
    std::optional<std::string> error;
  };
  // At 16 bytes nothing is reported; at 17 and at 32 the datagram is too short to open. 33 bytes
  // are the 5-byte header and 28 bytes of nonce and tag around no plaintext. With 31 bytes of
  // plaintext, reading fails on a two-byte field after 30 bytes.
  const std::vector<Case> cases{
      {"0 bytes", {}, std::nullopt},
      {"16 bytes", headed(16), std::nullopt},
      {"17 bytes", headed(17), "Ciphertext too short"},
      {"32 bytes", headed(32), "Ciphertext too short"},
      {"33 bytes: nothing sealed", sealer_.sealPlaintext({}),
       "Bad state: Need 8 bytes but only 0 available"},
      {"64 bytes: a short header", sealer_.sealPlaintext(Bytes(31, 7)),
       "Bad state: Need 2 bytes but only 1 available"},
      {"wrong key", wrongKey.seal(fragment(1)), "GCM authentication failed"},
      {"forged tag", forgedTag, "GCM authentication failed"},
      {"forged nonce", forgedNonce, "GCM authentication failed"},
      {"index beyond the frame record", sealer_.seal(beyondIndex), ""},
      {"total beyond the frame record", sealer_.seal(beyondTotal), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = gate_.handleDatagram(c.datagram, kDrone, kDronePort);
    if (!c.error) {
      EXPECT_EQ(error, nullptr);
    } else if (c.error->empty()) {
      EXPECT_NE(error, nullptr);
    } else {
      EXPECT_EQ(messageOf(error), *c.error);
    }
  }

  EXPECT_TRUE(socket_->sent.empty());
  EXPECT_EQ(statsOfFirst(), untouched());
  // Fragment 1 of the refused datagrams never reached the ring: 2 finds nothing before it.
  ASSERT_EQ(receive(fragment(2)), nullptr);
  EXPECT_EQ(masks(), (std::vector<std::int64_t>{0}));
}

TEST_F(VideoGateTest, ErrorLinesOfBadDatagramsAreRateLimited) {
  start();
  auto wrongKey = sealerFor(kOtherKey, kNode, 0);

  // Within one second the first error is printed and the other two are counted; the line after the
  // second has passed reports those two.
  const std::string burst =
      deliver({wrongKey.seal(fragment(1)), wrongKey.seal(fragment(2)), wrongKey.seal(fragment(3))});
  EXPECT_EQ(countOf(burst, "[SEVERE]"), 1U) << burst;
  EXPECT_EQ(countOf(burst, "GCM authentication failed"), 1U) << burst;

  scheduler_.advance(1s);
  const std::string later = deliver({wrongKey.seal(fragment(4))});
  EXPECT_NE(later.find("GCM authentication failed (2 similar lines suppressed)"), std::string::npos)
      << later;
}

TEST_F(VideoGateTest, AckMasksShowTheHeldFragmentsBeforeTheAcknowledgedOne) {
  start();
  for (const std::int64_t seq : {10, 12, 13, 14, 11}) {
    ASSERT_EQ(receive(fragment(seq)), nullptr) << seq;
  }
  // 10 first; 12 sees 10; 13 sees 12 and 10; 14 sees 13, 12 and 10; the late 11 sees 10.
  EXPECT_EQ(masks(), (std::vector<std::int64_t>{0, 0b10, 0b101, 0b1011, 0b1}));
  const auto sent = acks();
  ASSERT_EQ(sent.size(), 5U);
  EXPECT_EQ(sent[3].ack.fragSeq, 14);
  EXPECT_EQ(sent[3].ack.origSendTimestamp, -1014) << "the sender's time comes back unchanged";
  EXPECT_EQ(sent[3].address, kDrone);
  EXPECT_EQ(sent[3].port, kDronePort);

  // When 133 arrives, 101 to 132 fill the 32 bits and 100 no longer fits.
  for (std::int64_t seq = 100; seq <= 133; ++seq) {
    ASSERT_EQ(receive(fragment(seq)), nullptr) << seq;
  }
  EXPECT_EQ(masks().back(), 0xFFFFFFFF) << "32 bits at most";
}

// A repeat of a held fragment (sealed again, so the nonce filter lets it through) from another
// address must not redirect the acknowledgements; the sender's own repeat is a duplicate.
TEST_F(VideoGateTest, OnlyNewFragmentsMoveTheSender) {
  start();
  ASSERT_EQ(receive(fragment(1), "127.0.0.1", 5000), nullptr);
  ASSERT_EQ(receive(fragment(2), "127.0.0.2", 6000), nullptr);

  EXPECT_EQ(receive(fragment(1), "127.0.0.1", 5000), nullptr);
  EXPECT_EQ(receive(fragment(2), "127.0.0.2", 6001), nullptr);
  EXPECT_EQ(acks().size(), 2U) << "a replay from elsewhere is not acknowledged";
  EXPECT_EQ(statsOfFirst().duplicates, 0);

  ASSERT_EQ(receive(fragment(2), "127.0.0.2", 6000), nullptr);
  ASSERT_EQ(receive(fragment(3), "127.0.0.3", 7000), nullptr);

  const auto sent = acks();
  ASSERT_EQ(sent.size(), 4U);
  const std::vector<std::tuple<std::int64_t, std::string, std::uint16_t, std::int64_t>> expected{
      {1, "127.0.0.1", 5000, 0},
      {2, "127.0.0.2", 6000, 0b1},
      {2, "127.0.0.2", 6000, 0b1},
      {3, "127.0.0.3", 7000, 0b11}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::tuple(sent[i].ack.fragSeq, sent[i].address, sent[i].port, sent[i].ack.ackMask),
              expected[i]);
  }
  EXPECT_EQ(statsOfFirst().duplicates, 1);
}

// Far: more than the ring's length ahead of the newest fragment, or more than 5 s from the last
// stream time. A far fragment is held aside: not acknowledged, and the ring and the stream time
// stay, so the stream's next fragment finds fragment 1 and not the far one before it.
TEST_F(VideoGateTest, FragmentsFarFromTheStreamAreHeldAside) {
  start();
  // The extreme stream times check how the distance is taken: kMax minus kMin does not fit in 64
  // bits, and a wrapped difference would look small.
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t previous;
    std::int64_t time;
    std::int64_t seq;
    bool far;
  };
  // The limits belong to the near side. 5'000'000 us apart is near and one more is far; after
  // fragment 1, number 4097 is 4096 ahead and near, 4098 is far.
  for (const Case& c :
       {Case{10'000'000, 5'000'000, 2, false}, Case{10'000'000, 4'999'999, 2, true},
        Case{10'000'000, 15'000'000, 2, false}, Case{10'000'000, 15'000'001, 2, true},
        Case{kMax, kMax - 5'000'000, 2, false}, Case{kMax, kMax - 5'000'001, 2, true},
        Case{kMin, kMin + 5'000'001, 2, true}, Case{kMin, kMax, 2, true}, Case{kMax, kMin, 2, true},
        Case{10'000'000, 10'000'000, 4097, false}, Case{10'000'000, 10'000'000, 4098, true}}) {
    SCOPED_TRACE(std::to_string(c.previous) + " then seq " + std::to_string(c.seq) + " at " +
                 std::to_string(c.time));
    freshStream();
    ASSERT_EQ(receive(fragment(1, c.previous)), nullptr);
    ASSERT_EQ(receive(fragment(c.seq, c.time)), nullptr);
    ASSERT_EQ(acks().size(), c.far ? 1U : 2U);
    if (c.far) {
      // Fragment 3 has a gap at 2 and finds 1, so the mask is 0b10. Had a far fragment with number
      // 2 gone into the ring, bit 0 would be set as well.
      ASSERT_EQ(receive(fragment(3, c.previous)), nullptr);
      EXPECT_EQ(masks(), (std::vector<std::int64_t>{0, 0b10}));
    }
  }
}

// A run held aside becomes the stream, with its sender, once 8 more fragments of that sender
// continue it (near in number and stream time) within 1 s; another address takes the stream
// only from a sender silent for 2 s. Until then the sender's stream goes on as before.
TEST_F(VideoGateTest, ARunHeldAsideIsTakenWhenEightMoreContinueItWithinOneSecond) {
  start();
  const std::string kOther = "127.0.0.9";
  struct Case {
    const char* name;
    std::chrono::microseconds silence;
    std::string address;
    std::uint16_t port;
    int more;
    std::chrono::microseconds spacing;
    std::int64_t seqStep;
    bool taken;
  };
  // The silence and the eight spacings add up: 1'992'000 us and 8 times 1000 us make exactly 2 s
  // when the last fragment comes, and 1'991'999 us leaves it 1 us short. Likewise 8 times 125'000
  // us is exactly 1 s, still in time, and 8 times 125'001 us is 8 us late.
  const std::vector<Case> cases{
      {"8 more from the sender", 0us, kDrone, kDronePort, 8, 1000us, 1, true},
      {"7 more", 0us, kDrone, kDronePort, 7, 1000us, 1, false},
      {"the 8th at 1 s", 0us, kDrone, kDronePort, 8, 125'000us, 1, true},
      {"the 8th after 1 s", 0us, kDrone, kDronePort, 8, 125'001us, 1, false},
      {"numbers a ring apart", 0us, kDrone, kDronePort, 8, 1000us, 4097, false},
      {"another port at once", 0us, kDrone, kDronePort + 1, 8, 1000us, 1, false},
      {"another address, sender silent for less than 2 s", 1'991'999us, kOther, 6000, 8, 1000us, 1,
       false},
      {"another address, sender silent for 2 s", 1'992'000us, kOther, 6000, 8, 1000us, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshStream();
    // The stream stands at 50 s of stream time and the run comes at 1 s, 49 s away, which makes it
    // far.
    ASSERT_EQ(receive(fragment(100, 50'000'000)), nullptr);
    ASSERT_EQ(receive(fragment(101, 50'000'000)), nullptr);
    scheduler_.advance(c.silence);

    common::QxErrorPtr lastError;
    for (int i = 0; i <= c.more; ++i) {
      if (i > 0) {
        scheduler_.advance(c.spacing);
      }
      lastError = receive(fragment(1 + i * c.seqStep, 1'000'000), c.address, c.port);
    }
    const std::int64_t lastSeq = 1 + c.more * c.seqStep;
    // Number 102 continues the old stream. If the run was taken, 102 is now the far one and is
    // held aside; if not, it is acknowledged. Either way there are three acknowledgements, and the
    // third tells which stream won.
    ASSERT_EQ(receive(fragment(102, 50'000'000)), nullptr);

    const auto sent = acks();
    ASSERT_EQ(sent.size(), 3U);
    if (c.taken) {
      EXPECT_EQ(lastError, nullptr);
      // With eight more, the run is 1 to 9: the acknowledgement is for 9, and its eight
      // predecessors set the mask to 0xFF.
      EXPECT_EQ(std::tuple(sent[2].ack.fragSeq, sent[2].address, sent[2].port, sent[2].ack.ackMask),
                std::tuple(lastSeq, c.address, c.port, std::int64_t{0xFF}))
          << "the newest acknowledges the run";
    } else {
      EXPECT_EQ(std::tuple(sent[2].ack.fragSeq, sent[2].address, sent[2].ack.ackMask),
                std::tuple(std::int64_t{102}, kDrone, std::int64_t{0b11}))
          << "the stream goes on";
    }
    if (!c.taken && (c.address != kDrone || c.port != kDronePort)) {
      EXPECT_EQ(messageOf(lastError), "Restart from " + c.address + ":" + std::to_string(c.port) +
                                          " refused: the stream's sender is still sending");
    }
  }
}

// The network's byte copy of a datagram the gate still holds is acknowledged again and counted
// as a duplicate, whether it arrives in the same read event or later; it is never delivered
// twice and is logged at most as a rate-limited debug line.
TEST_F(VideoGateTest, ByteCopiesOfHeldFragmentsAreDuplicates) {
  start();
  // The line about an acknowledged duplicate is logged at this level, so the level is lowered for
  // the counts below to find it.
  common::setLoggerLevel(common::LogLevel::fine);
  std::vector<korvesta::VideoData> delivered;
  auto subscription =
      gate_.getVideoStream(NodeAddress(kNode), 0)->listen([&](const korvesta::VideoData& data) {
        delivered.push_back(data);
      });
  korvesta::VideoData picture;
  picture.payload = Bytes(40, 9);
  vt::FragmentSender sender(16);
  std::vector<Bytes> sealed;
  for (const auto& f : sender.cutFrame(vt::frameMessage(picture), 1'000'000)) {
    sealed.push_back(sealer_.seal(f));
  }
  ASSERT_GE(sealed.size(), 3U);

  // Two fragments and a copy in one event, then the rest of the frame, then two copies in a later
  // event once the frame is complete. The copies are thus acknowledgements 2, size + 1 and size +
  // 2.
  std::string log = deliver({sealed[0], sealed[1], sealed[1]});
  log += deliver(std::vector<Bytes>(sealed.begin() + 2, sealed.end()));
  log += deliver({sealed[1], sealed[0]});

  const auto sent = acks();
  ASSERT_EQ(sent.size(), sealed.size() + 3);
  // A copy is answered for its own number: 1 still sees 0, and 0 has nothing before it.
  const std::vector<std::tuple<std::int64_t, std::int64_t>> copies{
      {sent[2].ack.fragSeq, sent[2].ack.ackMask},
      {sent[sealed.size() + 1].ack.fragSeq, sent[sealed.size() + 1].ack.ackMask},
      {sent[sealed.size() + 2].ack.fragSeq, sent[sealed.size() + 2].ack.ackMask}};
  EXPECT_EQ(copies,
            (std::vector<std::tuple<std::int64_t, std::int64_t>>{{1, 0b1}, {1, 0b1}, {0, 0}}));
  EXPECT_EQ(statsOfFirst().duplicates, 3);
  EXPECT_EQ(statsOfFirst().replays, 0);
  scheduler_.runUntilIdle();
  EXPECT_EQ(delivered.size(), 1U);
  EXPECT_EQ(countOf(log, "Duplicate fragment acknowledged again: seq=1"), 1U) << log;
  EXPECT_EQ(countOf(log, "[FINE] [app]"), countOf(log, "] [app]")) << "debug lines only: " << log;

  // A copy from elsewhere changes nothing, as a repeat sealed anew does.
  EXPECT_EQ(deliver({sealed[2]}, "127.0.0.9", 6000), "");
  // A copy of a fragment held aside is counted, and acknowledged with its run only.
  const Bytes far = sealer_.seal(fragment(9000, 1'000'000));
  log = deliver({far, far});
  EXPECT_EQ(acks().size(), sealed.size() + 3);
  EXPECT_EQ(statsOfFirst().duplicates, 4);
  EXPECT_EQ(countOf(log, "[WARNING]") + countOf(log, "[SEVERE]"), 0U) << log;
}

// A copy of a datagram the gate opened and no longer holds is a replay, from any address and
// however long the sender has been silent: refused, counted, logged as a rate-limited warning;
// nothing is acknowledged, placed or restarted. A fragment of the same number held since is
// another fragment, so its copy is a replay too.
TEST_F(VideoGateTest, CopiesOfDatagramsNoLongerHeldAreReplays) {
  start();
  const Bytes captured = sealer_.seal(fragment(1));
  ASSERT_EQ(gate_.handleDatagram(captured, kDrone, kDronePort), nullptr);
  // Two steps are needed: 5000 straight after 1 would be more than 4096 ahead and held aside. By
  // way of 4000 it is taken, and the ring moves past fragment 1.
  ASSERT_EQ(receive(fragment(4000)), nullptr);
  ASSERT_EQ(receive(fragment(5000)), nullptr);
  // Longer than the 2 s after which another address may take the stream, and less than the 5 s
  // after which the stream is no longer active, so the counters can be compared unchanged.
  scheduler_.advance(3s);
  VideoStreamStats expected = statsOfFirst();

  for (const auto& [address, port] :
       {std::pair{kDrone, kDronePort}, std::pair{std::string("127.0.0.9"), std::uint16_t{6000}}}) {
    EXPECT_EQ(messageOf(gate_.handleDatagram(captured, address, port)),
              "Refused a video fragment from " + address + ":" + std::to_string(port) +
                  ": it was received before");
  }
  expected.replays = 2;
  EXPECT_EQ(acks().size(), 3U);
  EXPECT_EQ(statsOfFirst(), expected);

  const std::string burst = deliver({captured, captured, captured});
  EXPECT_EQ(countOf(burst, "[WARNING] [app] Refused a video fragment from 127.0.0.1:5000"), 1U)
      << burst;
  EXPECT_EQ(countOf(burst, "[SEVERE]"), 0U) << burst;
  scheduler_.advance(1s);
  EXPECT_NE(deliver({captured}).find("it was received before (2 similar lines suppressed)"),
            std::string::npos);
  ASSERT_EQ(receive(fragment(5001)), nullptr);
  EXPECT_EQ(std::tuple(acks().back().address, acks().back().ack.ackMask),
            std::tuple(kDrone, std::int64_t{1}));

  // The sender restarts its stream: fragments 1 to 9 again, another stream time.
  for (std::int64_t seq = 1; seq <= 9; ++seq) {
    // From 1 s to 30 s of stream time is too far, so fragment 1 opens a run and 2 to 9 are the
    // eight that get it taken. Number 1 is held again from here on, yet the captured datagram is
    // another one and stays refused.
    ASSERT_EQ(receive(fragment(seq, 30'000'000)), nullptr);
  }
  ASSERT_EQ(acks().back().ack.fragSeq, 9);
  EXPECT_EQ(messageOf(gate_.handleDatagram(captured, kDrone, kDronePort)),
            "Refused a video fragment from 127.0.0.1:5000: it was received before");
  // Two direct calls, three in the burst, one after the second had passed and the last one: 7.
  EXPECT_EQ(statsOfFirst().replays, 7);
}

// 16 s of fragments sealed under the stream's key with random headers, far ahead and far behind
// the stream in number and time, from the drone's own address, ending with one that is ahead in
// number and behind in time: the drone's pictures are delivered again within 3 s of the burst,
// whether its stream went on meanwhile or paused and came back 16 s on. Nothing of it is SEVERE.
TEST_F(VideoGateTest, ABurstOfRandomHeadersDoesNotFreezeTheStream) {
  start();
  constexpr std::int64_t kPicture = 40'000;
  constexpr int kPerSecond = 25;
  for (const bool streamDuringBurst : {true, false}) {
    SCOPED_TRACE(streamDuringBurst ? "the stream goes on" : "the stream pauses");
    freshStream();
    std::vector<std::int64_t> delivered;
    auto subscription =
        gate_.getVideoStream(NodeAddress(kNode), 0)->listen([&](const korvesta::VideoData& data) {
          delivered.push_back(data.timestamp);
        });
    vt::FragmentSender sender(400);
    // Mid-range numbers, so that random ones fall behind as often as ahead.
    sender.setNextFragSeq(std::int64_t{1} << 31);
    std::int64_t streamTime = 1'000'000;
    std::vector<std::int64_t> sent;
    std::string log;
    const auto sendPicture = [&] {
      korvesta::VideoData picture;
      picture.timestamp = streamTime;
      picture.flags = korvesta::VideoFlags(sent.size() % kPerSecond == 0 ? 1 : 0);
      picture.payload = Bytes(1000, static_cast<std::uint8_t>(sent.size()));
      std::vector<Bytes> datagrams;
      for (const auto& f : sender.cutFrame(vt::frameMessage(picture), streamTime)) {
        datagrams.push_back(sealer_.seal(f));
      }
      log += deliver(datagrams);
      sent.push_back(streamTime);
      streamTime += kPicture;
    };
    std::mt19937_64 random(7);
    const auto forged = [&](std::int64_t fragSeq, std::int64_t time, bool recordFits) {
      vt::SentFragment f;
      f.header.sendTimestamp = static_cast<std::int64_t>(random());
      f.header.streamTimestamp = time;
      f.header.fragSeq = fragSeq;
      f.header.frameSeq = static_cast<std::int64_t>(random() & 0xFFFFFFFF);
      // With recordFits the fragment claims to be the first of one to four, which a frame record
      // can take. Otherwise index and total are drawn from 16 bits and mostly exceed the 4096 a
      // record allows, so both kinds of header are met.
      f.header.offset = recordFits ? 0 : static_cast<std::int64_t>(random() & 0xFFFFFFFF);
      f.header.fragIdx = recordFits ? 0 : static_cast<std::int64_t>(random() & 0xFFFF);
      f.header.fragsTotal = recordFits ? 1 + static_cast<std::int64_t>(random() % 4)
                                       : static_cast<std::int64_t>(random() & 0xFFFF);
      f.data = Bytes(random() % 64, 0xEE);
      return sealer_.seal(f);
    };

    for (int i = 0; i < kPerSecond; ++i) {
      sendPicture();
      scheduler_.advance(std::chrono::microseconds(kPicture));
    }
    // 400 ticks of 40 ms are the 16 s, with eight forged fragments in each, 3200 in all, every
    // other one with a header that fits.
    for (int tick = 0; tick < 16 * kPerSecond; ++tick) {
      std::vector<Bytes> burst;
      for (int k = 0; k < 8; ++k) {
        burst.push_back(forged(static_cast<std::int64_t>(random() & 0xFFFFFFFF),
                               static_cast<std::int64_t>(random()), k % 2 == 0));
      }
      log += deliver(burst);
      if (streamDuringBurst) {
        sendPicture();
      } else {
        // During a pause the stream time runs on, so the first picture afterwards is 16 s ahead,
        // beyond the 5 s limit, and has to get in as a run held aside.
        streamTime += kPicture;
      }
      scheduler_.advance(std::chrono::microseconds(kPicture));
    }
    // The last one is 100'000 numbers ahead and an hour behind in stream time, so number and time
    // point in opposite directions.
    log += deliver({forged(sender.nextFragSeq() + 100'000, streamTime - 3'600'000'000, true)});

    const std::size_t firstAfter = sent.size();
    for (int i = 0; i < 4 * kPerSecond; ++i) {
      sendPicture();
      scheduler_.advance(std::chrono::microseconds(kPicture));
    }
    scheduler_.runUntilIdle();

    // Every picture from the first delivered after the burst on, and that one within 3 s.
    const auto resumed = std::find(delivered.begin(), delivered.end(), sent[firstAfter]);
    const auto firstDelivered =
        std::find_if(delivered.begin(), delivered.end(),
                     [&](std::int64_t time) { return time >= sent[firstAfter]; });
    ASSERT_NE(firstDelivered, delivered.end());
    EXPECT_LE(*firstDelivered - sent[firstAfter], 3'000'000);
    const std::vector<std::int64_t> after(firstDelivered, delivered.end());
    const auto sentFrom = std::find(sent.begin(), sent.end(), *firstDelivered);
    // From that picture on, what was delivered must equal what was sent: no gap, no repeat and no
    // change of order.
    EXPECT_EQ(after, std::vector<std::int64_t>(sentFrom, sent.end()));
    if (streamDuringBurst) {
      EXPECT_EQ(resumed, firstDelivered) << "nothing of the stream was lost";
      EXPECT_EQ(delivered, sent);
    }
    EXPECT_EQ(countOf(log, "[SEVERE]"), 0U) << log.substr(0, 2000);
  }
}

TEST_F(VideoGateTest, RefusedFragmentsAreNotAcknowledged) {
  start();
  ASSERT_EQ(receive(fragment(5000, 1'000'000, 100)), nullptr);
  // Number 4000 is 1000 behind and already too old; frame 40 is 60 behind frame 100.
  EXPECT_EQ(messageOf(receive(fragment(4000, 1'000'000, 100))),
            "Fragment is too much in the past, ignore: seq=4000");
  EXPECT_EQ(messageOf(receive(fragment(5001, 1'000'000, 40))),
            "Frame is too much in the past, ignore: seq=40");
  EXPECT_EQ(acks().size(), 1U);

  ASSERT_EQ(receive(fragment(5002, 1'000'000, 100)), nullptr);
  // Bit 0 is 5001, which was entered in the ring although its frame was refused; bit 1 is 5000.
  EXPECT_EQ(masks().back(), 0b11) << "a fragment of a refused frame stays stored";
}

TEST_F(VideoGateTest, ActiveForFiveSecondsAfterTheLastFragment) {
  EXPECT_FALSE(statsOfFirst().active);
  ASSERT_EQ(receive(fragment(1)), nullptr);
  // The gate was not started, and the time of the fragment is kept all the same. The limit itself
  // is outside: 4'999'999 us is active, 5'000'000 us is not.
  scheduler_.advance(4'999'999us);
  EXPECT_TRUE(statsOfFirst().active);
  scheduler_.advance(1us);
  EXPECT_FALSE(statsOfFirst().active);
}

TEST_F(VideoGateTest, AddStreamKeepsTheFirstKeyAndRefusesBadInput) {
  start();
  // A second registration is not an error, but it changes nothing: the first key still opens
  // datagrams and the second does not.
  EXPECT_EQ(gate_.addStream(NodeAddress(kNode), 0, kOtherKey), nullptr);
  EXPECT_EQ(receive(fragment(1)), nullptr);
  auto otherKey = sealerFor(kOtherKey, kNode, 0);
  EXPECT_EQ(messageOf(gate_.handleDatagram(otherKey.seal(fragment(2)), kDrone, kDronePort)),
            "GCM authentication failed");
  EXPECT_EQ(acks().size(), 1U);

  struct Case {
    std::int64_t node;
    int streamId;
    std::size_t keySize;
    std::string error;
  };
  // The stream id has to fit in one byte and the node in 32 bits; 2^32 is the first value past
  // that and is printed in hex.
  for (const Case& c : {Case{kNode + 1, 0, 15, "Invalid AES key length"},
                        Case{kNode + 1, 0, 0, "Invalid AES key length"},
                        Case{kNode + 1, 256, 16, "Invalid video stream id: 256"},
                        Case{kNode + 1, -1, 16, "Invalid video stream id: -1"},
                        Case{std::int64_t{1} << 32, 0, 16, "Invalid node address: 100000000"}}) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(messageOf(gate_.addStream(NodeAddress(c.node), c.streamId, Bytes(c.keySize, 1))),
              c.error);
    EXPECT_FALSE(gate_.getVideoStream(NodeAddress(c.node), c.streamId).has_value());
  }
  EXPECT_EQ(gate_.getStreamsStats().size(), 1U);
}

TEST_F(VideoGateTest, RemovedStreamIsForgotten) {
  start();
  ASSERT_EQ(receive(fragment(1)), nullptr);
  gate_.removeStream(NodeAddress(kNode), 0);
  gate_.removeStream(NodeAddress(kNode), 0);

  EXPECT_EQ(receive(fragment(2)), nullptr);
  EXPECT_EQ(acks().size(), 1U);
  EXPECT_TRUE(gate_.getStreamsStats().empty());
  EXPECT_FALSE(gate_.getVideoStream(NodeAddress(kNode), 0).has_value());
}

TEST_F(VideoGateTest, StopAndStartKeepStreamsAndCounters) {
  const std::string startLog = logged([&] { start(); });
  const auto starting = startLog.find("Starting VideoGate...");
  const auto listening = startLog.find("Listening on [0, 0, 0, 0]:40000");
  const auto started = startLog.find("Started\n");
  // npos is the largest value, so a missing first or second line breaks the chain of comparisons;
  // the third needs its own check.
  EXPECT_TRUE(starting < listening && listening < started && started != std::string::npos)
      << startLog;
  // The bind asks for 30000 while the log names 40000, so the logged port is not simply the
  // configured one.
  EXPECT_EQ(binds_.back(), std::tuple(std::string("0.0.0.0"), 30000, false));
  EXPECT_FALSE(socket_->writeEvents);

  ASSERT_EQ(receive(fragment(1)), nullptr);
  ASSERT_EQ(receive(fragment(1)), nullptr);
  EXPECT_EQ(acks().size(), 2U);
  // A close while the gate runs is logged as an error; the log of stop() must not show one, which
  // the next block checks.
  EXPECT_NE(
      logged([&] { socket_->raise(SocketEvent::closed); }).find("VideoGate socket stream error"),
      std::string::npos);

  const std::string stopLog = logged([&] { gate_.stop(); });
  EXPECT_NE(stopLog.find("Stopping VideoGate..."), std::string::npos);
  EXPECT_EQ(stopLog.find("stream error"), std::string::npos) << stopLog;
  EXPECT_FALSE(gate_.isStarted());
  // Handled while stopped: placed, but no acknowledgement can go out.
  ASSERT_EQ(receive(fragment(2)), nullptr);

  start();
  EXPECT_EQ(binds_.size(), 2U);
  ASSERT_EQ(receive(fragment(3)), nullptr);
  // The restart bound a new fake, whose list holds just this acknowledgement. Its mask shows 1 and
  // 2, so the held fragments outlived the stop, with the one that came while stopped.
  EXPECT_EQ(masks(), (std::vector<std::int64_t>{0b11}));
  const VideoStreamStats stats = statsOfFirst();
  EXPECT_EQ(stats.duplicates, 1);
  EXPECT_TRUE(stats.active);
}

TEST_F(VideoGateTest, ReadEventsHandleABoundedNumberOfDatagrams) {
  start();
  std::vector<Bytes> flood;
  // Ten more than one event may take; the surplus stays in the socket.
  for (int seq = 0; seq < VideoGateService::maxDatagramsPerEvent + 10; ++seq) {
    flood.push_back(sealer_.seal(fragment(seq)));
  }
  deliver(flood);
  EXPECT_EQ(socket_->sent.size(), static_cast<std::size_t>(VideoGateService::maxDatagramsPerEvent));
  deliver({});
  EXPECT_EQ(socket_->sent.size(), flood.size()) << "the next read event takes the rest";
}

TEST_F(VideoGateTest, AckRefusedByAFullQueueIsLoggedAndTheFragmentStillPlaced) {
  start();
  socket_->outcomes.push_back({0, ""});  // the first acknowledgement would block
  ASSERT_EQ(receive(fragment(1)), nullptr);
  EXPECT_TRUE(socket_->writeEvents);

  std::string log = logged([&] { EXPECT_EQ(receive(fragment(2)), nullptr); });
  EXPECT_NE(log.find("Failed to enqueue fragment ack: send queue full"), std::string::npos) << log;

  socket_->raise(SocketEvent::write);
  // After the write event the first acknowledgement has left. The one for 2 was never queued, but
  // the mask of 3 covers it, so the sender can learn of it anyway.
  ASSERT_EQ(receive(fragment(3)), nullptr);
  const auto sent = acks();
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(sent[0].ack.fragSeq, 1);
  EXPECT_EQ(sent[1].ack.ackMask, 0b11) << "fragment 2 was placed";
}

TEST_F(VideoGateTest, StatisticsPerStream) {
  constexpr std::uint32_t kLaterNode = 0x01000001;  // a smaller key, registered later
  ASSERT_EQ(gate_.addStream(NodeAddress(kLaterNode), 3, kOtherKey), nullptr);
  auto laterSealer = sealerFor(kOtherKey, kLaterNode, 3);
  ASSERT_EQ(gate_.handleDatagram(laterSealer.seal(fragment(1)), kDrone, kDronePort), nullptr);
  // Five seconds make the later stream inactive again, so it compares equal to an untouched one
  // although a fragment was accepted.
  scheduler_.advance(5s);

  std::vector<korvesta::VideoData> delivered;
  auto subscription =
      gate_.getVideoStream(NodeAddress(kNode), 0)->listen([&](const korvesta::VideoData& data) {
        delivered.push_back(data);
      });
  korvesta::VideoData picture;
  picture.videoFormat = korvesta::VideoFormat::kH264;
  picture.payload = {0, 0, 0, 1, 9};
  korvesta::StreamStats senderStats;
  senderStats.minRoundtrip = 1200;
  senderStats.maxRoundtrip = 9000;
  senderStats.bitrate = 4'000'000;
  senderStats.retransmits = 7;
  Bytes first = vt::frameMessage(picture);
  const Bytes statsFrame = vt::frameMessage(senderStats);
  // One frame carries two messages, the picture and the sender's figures, so both have to be taken
  // from it.
  first.insert(first.end(), statsFrame.begin(), statsFrame.end());

  vt::FragmentSender sender(16);
  auto fragments = sender.cutFrame(first, 6'000'000);
  // The number jumps from 0 to 10, which leaves 1 to 9 missing: the nine lost frames expected
  // below.
  sender.setNextFrameSeq(10);
  const auto tenth = sender.cutFrame(vt::frameMessage(picture), 6'100'000);
  fragments.insert(fragments.end(), tenth.begin(), tenth.end());
  fragments.push_back(fragments.front());
  for (const auto& f : fragments) {
    ASSERT_EQ(receive(f), nullptr);
  }
  scheduler_.runUntilIdle();

  EXPECT_EQ(delivered.size(), 2U);
  const std::vector<VideoStreamStats> expected{{kNode, 0, true, 1200, 9000, 4'000'000, 7, 9, 0, 1},
                                               untouched(kLaterNode, 3)};
  EXPECT_EQ(gate_.getStreamsStats(), expected);

  // A reset clears the figures and the active mark but keeps the streams registered and in order.
  gate_.resetStreams();
  EXPECT_EQ(gate_.getStreamsStats(),
            (std::vector<VideoStreamStats>{untouched(), untouched(kLaterNode, 3)}));
}

}  // namespace
}  // namespace lumvane::video_gate
