/*
 * Checks the drone's link from the bytes upwards: datagram and unit codecs, sealing, fault
 * injection and receive counting, then two ends talking over loopback, and last the program as a
 * process of its own. The codec, sealing and counting tests are plain calls in memory, and the
 * fault tests run on a fake scheduler that they advance themselves. The link tests use real
 * sockets, so they wait with spinUntil for counters or callbacks. One end must start first to give
 * the other its port, and learns the peer's port afterwards through setStation; the program's port
 * is read from the line it prints.
 */
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include "common/testing/spin.h"

#include <functional>

#include "common/async/fake_scheduler.h"
#include "tools/simdrone/data_window_model.h"
#include "tools/simdrone/fault_injector.h"
#include "tools/simdrone/sealer.h"
#include "tools/simdrone/sim_drone.h"
#include "tools/simdrone/wire.h"

namespace simdrone {
namespace {

using common::spinUntil;

using namespace std::chrono_literals;

Bytes fromHex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

TEST(Wire, DatagramLayoutIsLittleEndianBehindTheFixedFrameHeader) {
  // Every byte of the two addresses differs, so a swapped byte order or swapped addresses would
  // show in the expected bytes.
  const Packet packet{0x01020304, 0x0A0B0C0D, kLinkProto, 0x0102, true, {0xAA}};
  const Bytes datagram = encodeDatagram(packet);
  EXPECT_EQ(datagram, (Bytes{201, 0, 255, 4, 3, 2, 1, 0x0D, 0x0C, 0x0B, 0x0A, 5, 2, 1, 1, 0xAA}));
  // The additional data starts behind the three fixed header bytes, at the source address.
  const auto aad = aadOf(packet);
  EXPECT_TRUE(std::equal(aad.begin(), aad.end(), datagram.begin() + 3));

  Bytes sealedTwo = datagram;
  // Byte 14 is the encrypted flag: 3 header bytes, two addresses of 4, 1 for the protocol and 2
  // reserved come before it. The header is thus 15 bytes, and a datagram of just that length is
  // valid with an empty payload.
  sealedTwo[14] = 2;
  const auto decoded = decodeDatagram(sealedTwo);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->src, packet.src);
  EXPECT_EQ(decoded->dst, packet.dst);
  EXPECT_EQ(decoded->reserved, packet.reserved);
  EXPECT_TRUE(decoded->encrypted) << "any non-zero byte reads as sealed";
  EXPECT_EQ(decoded->payload, packet.payload);

  EXPECT_FALSE(decodeDatagram(std::span(datagram).first(14)));
  EXPECT_TRUE(decodeDatagram(std::span(datagram).first(15)));
}

TEST(Wire, UnitsDecodeInOrderUpToTheFirstThatDoesNotParse) {
  const Bytes a = encodeUnit(7, UnitClass::request, {37, {1, 2, 3}});
  // Sequence number in four bytes, class, message id, size in four bytes, then the payload: ten
  // bytes of header in all.
  EXPECT_EQ(a, (Bytes{7, 0, 0, 0, 1, 37, 3, 0, 0, 0, 1, 2, 3}));
  const Bytes b = encodeUnit(0xFFFFFFFF, UnitClass::response, {46, {}});
  Bytes badClass = encodeUnit(9, UnitClass::data, {2, {5}});
  badClass[4] = 3;
  Bytes hugeSize = encodeUnit(9, UnitClass::data, {2, {5}});
  // Bytes 6 to 9 are the size field, which now claims about 4 GB where a single byte follows.
  hugeSize[6] = hugeSize[7] = hugeSize[8] = hugeSize[9] = 0xFF;

  const auto join = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  };
  struct Case {
    const char* name;
    Bytes plaintext;
    std::size_t units;
  };
  // A bad unit ends the decoding, because its size can no longer be relied on to find the next
  // one; units before it are kept. Nine zero bytes are one short of a header.
  const std::vector<Case> cases = {
      {"two units", join({a, b}), 2},
      {"class 3 stops the rest", join({a, badClass, b}), 1},
      {"size beyond the end", join({a, hugeSize}), 1},
      {"short header", join({a, Bytes(9, 0)}), 1},
      {"empty", {}, 0},
  };
  for (const Case& c : cases) {
    const auto units = decodeUnits(c.plaintext);
    EXPECT_EQ(units.size(), c.units) << c.name;
    if (!units.empty()) {
      EXPECT_EQ(units[0].seq, 7U) << c.name;
      EXPECT_EQ(units[0].unitClass, UnitClass::request) << c.name;
      EXPECT_EQ(units[0].frame, (Frame{37, {1, 2, 3}})) << c.name;
    }
  }
  EXPECT_EQ(decodeUnits(join({a, b}))[1].seq, 0xFFFFFFFFU);
}

// The published AES-128 GCM known answer with additional data (test case 4).
TEST(Sealer, MatchesTheKnownAnswerAndRefusesAnyChange) {
  const auto sealer = Sealer::fromHexKey("feffe9928665731c6d6a8f9467308308").value();
  const Bytes plaintext = fromHex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24"
      "49a6b525b16aedf5aa0de657ba637b39");
  const Bytes aad = fromHex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  const Bytes nonceBytes = fromHex("cafebabefacedbaddecaf888");
  // The known answer holds only for this nonce, so the test passes it in instead of letting seal
  // choose one.
  std::array<std::uint8_t, kNonceSize> nonce{};
  std::copy(nonceBytes.begin(), nonceBytes.end(), nonce.begin());
  // The sealed form is the 12-byte nonce, 60 bytes of ciphertext as long as the plaintext, and the
  // 16-byte tag.
  const Bytes expected = fromHex(
      "cafebabefacedbaddecaf888"
      "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5a"
      "ac84aa051ba30b396a0aac973d58e091"
      "5bc94fbc3221a5db94fae95ae7121a47");

  const Bytes sealed = sealer.sealWithNonce(aad, plaintext, nonce).value();
  EXPECT_EQ(sealed, expected);
  EXPECT_EQ(sealer.open(aad, sealed), plaintext);

  for (std::size_t i = 0; i < aad.size(); ++i) {
    Bytes changed = aad;
    changed[i] ^= 0x01;
    EXPECT_FALSE(sealer.open(changed, sealed)) << "aad byte " << i;
  }
  // One byte from each part: the first of the nonce, the first of the ciphertext and the last of
  // the tag.
  for (const std::size_t at : {std::size_t{0}, kNonceSize, sealed.size() - 1}) {
    Bytes changed = sealed;
    changed[at] ^= 0x80;
    EXPECT_FALSE(sealer.open(aad, changed)) << "sealed byte " << at;
  }
  // 27 bytes cannot hold both a nonce and a tag. The two keys below fail for having 31 digits and
  // for a letter that is not hex.
  EXPECT_FALSE(sealer.open(aad, std::span(sealed).first(kNonceSize + kTagSize - 1)));
  EXPECT_FALSE(Sealer::fromHexKey("feffe9928665731c6d6a8f946730830").ok());
  EXPECT_FALSE(Sealer::fromHexKey("gfffe9928665731c6d6a8f9467308308").ok());

  const Bytes empty = sealer.seal(aad, {}).value();
  EXPECT_EQ(empty.size(), kNonceSize + kTagSize);
  // Opening gives an empty text, which must stay distinct from the empty optional of a refusal.
  EXPECT_EQ(sealer.open(aad, empty), Bytes{});
  // Each seal needs a fresh nonce, since GCM loses its protection when one repeats under the same
  // key. Equal inputs must therefore give different results.
  EXPECT_NE(sealer.seal(aad, plaintext).value(), sealer.seal(aad, plaintext).value());
}

// The byte holds only the low 8 bits of seq and repeats after 256 items, so the sink tells items
// apart by the key.
WireItem itemOf(std::uint32_t seq) {
  return {Bytes{static_cast<std::uint8_t>(seq)}, UnitKey{UnitClass::data, 2, seq}};
}

class FaultInjectorTest : public ::testing::Test {
 protected:
  std::vector<std::uint32_t> run(FaultInjector& injector, std::uint32_t count) {
    for (std::uint32_t seq = 1; seq <= count; ++seq) {
      injector.submit(itemOf(seq));
    }
    // Releases a datagram still held for reordering, so that the returned list is complete.
    scheduler_.advance(1s);
    // Empties out_ as it returns it, so the next injector of the same test starts from nothing.
    return std::exchange(out_, {});
  }

  common::FakeScheduler scheduler_;
  std::vector<std::uint32_t> out_;
  FaultInjector::Sink sink_ = [this](const WireItem& item) { out_.push_back(item.key->seq); };
};

TEST_F(FaultInjectorTest, TheSeedFixesEveryFateAndTheRatesFollowThePlan) {
  const FaultPlan plan{0.2, 0.1, 0.1, 0us, 0us, -1};
  FaultInjector first(42, sink_);
  FaultInjector second(42, sink_);
  FaultInjector other(43, sink_);
  first.setPlan(plan);
  second.setPlan(plan);
  other.setPlan(plan);
  const auto a = run(first, 4000);
  EXPECT_EQ(a, run(second, 4000));
  EXPECT_NE(a, run(other, 4000));

  const FaultCounts& counts = first.counts();
  // Each item is counted under exactly one fate. A loss removes one output, a duplicate adds one,
  // and reordering changes only the order, which gives the size checked next.
  EXPECT_EQ(counts.passed + counts.lost + counts.duplicated + counts.reordered, 4000);
  EXPECT_EQ(static_cast<std::int64_t>(a.size()), 4000 - counts.lost + counts.duplicated);
  // With 4000 draws the standard deviation is below 0.007, so 0.03 is a wide margin; the fixed
  // seed also makes the result repeatable.
  EXPECT_NEAR(static_cast<double>(counts.lost) / 4000, 0.2, 0.03);
  EXPECT_NEAR(static_cast<double>(counts.duplicated) / 4000, 0.1, 0.03);
  EXPECT_NEAR(static_cast<double>(counts.reordered) / 4000, 0.1, 0.03);
  EXPECT_EQ(first.counts(UnitClass::data).lost, counts.lost);
}

TEST_F(FaultInjectorTest, LossesOfOneUnitStopAtTheCap) {
  FaultInjector injector(1, sink_);
  // Every copy would be lost, but at most two of the same unit. Copies one and two of unit 7
  // vanish and three to five pass. Unit 8 has its own count, so its first copy is the third loss.
  injector.setPlan({1.0, 0, 0, 0us, 0us, 2});
  for (int copy = 0; copy < 5; ++copy) {
    injector.submit(itemOf(7));
  }
  injector.submit(itemOf(8));
  EXPECT_EQ(out_, (std::vector<std::uint32_t>{7, 7, 7}));
  EXPECT_EQ(injector.counts().lost, 3);
}

TEST_F(FaultInjectorTest, AHeldDatagramGoesBehindTheNextOrAloneAfterTheHold) {
  FaultInjector injector(1, sink_);
  injector.setPlan({0, 0, 1.0, 0us, 0us, -1});
  for (std::uint32_t seq = 1; seq <= 5; ++seq) {
    injector.submit(itemOf(seq));
  }
  // 1 is held, 2 goes out and 1 follows it; 3 and 4 do the same. The datagram that releases a held
  // one is not held itself, even at a rate of 1.0. 5 waits with nothing behind it.
  EXPECT_EQ(out_, (std::vector<std::uint32_t>{2, 1, 4, 3}));
  // Stops one microsecond early to show that the hold lasts its full time.
  scheduler_.advance(FaultInjector::kReorderHold - 1us);
  EXPECT_EQ(out_.size(), 4U);
  scheduler_.advance(1us);
  EXPECT_EQ(out_.back(), 5U);
  EXPECT_EQ(injector.counts().reordered, 2);
  EXPECT_EQ(injector.counts().passed, 3) << "the last one was never overtaken";
}

TEST_F(FaultInjectorTest, DelayHoldsEveryCopy) {
  FaultInjector injector(1, sink_);
  injector.setPlan({0, 1.0, 0, 30ms, 0us, -1});
  injector.submit(itemOf(1));
  scheduler_.advance(30ms - 1us);
  EXPECT_TRUE(out_.empty());
  scheduler_.advance(1us);
  EXPECT_EQ(out_, (std::vector<std::uint32_t>{1, 1}));
  // Both copies of the duplicated datagram are delayed, and each counts.
  EXPECT_EQ(injector.counts().delayed, 2);
}

TEST(DataWindowModel, CountsAsTheLinkRulesSay) {
  struct Arrival {
    std::uint8_t id;
    std::uint32_t seq;
  };
  struct Case {
    const char* name;
    std::vector<Arrival> arrivals;
    DataCounts expected;
  };
  // The expected numbers are accepted, duplicates, out of order, lost and resets. From 10 to 14
  // three are missing: 11, 12 and 13. When 11 then comes late it counts as out of order, and the
  // lost count stays at 3. In the last case 1 is below the 100 kept for id 2, which clears id 3 as
  // well, so its 1 is a first arrival and not a second reset.
  const std::vector<Case> cases = {
      {"a first seq of 7 loses nothing", {{2, 7}}, {1, 0, 0, 0, 0}},
      {"a gap after 10 counts lost", {{2, 10}, {2, 14}}, {2, 0, 0, 3, 0}},
      {"late seq inside the window is out of order", {{2, 10}, {2, 14}, {2, 11}}, {2, 0, 1, 3, 0}},
      {"the same seq twice", {{2, 1}, {2, 1}}, {1, 1, 0, 0, 0}},
      {"ids count apart", {{2, 5}, {3, 1}, {3, 2}}, {3, 0, 0, 0, 0}},
      {"below the oldest kept resets every id",
       {{2, 100}, {2, 101}, {3, 50}, {2, 1}, {3, 1}},
       {5, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    DataWindowModel model;
    for (const Arrival& arrival : c.arrivals) {
      model.arrive(arrival.id, arrival.seq);
    }
    EXPECT_EQ(model.counts(), c.expected) << c.name;
  }
}

constexpr const char* kKey = "00112233445566778899aabbccddeeff";

// Two simulated drones facing each other: the sequencing, resends and refusals of the drone's
// own link, over loopback.
TEST(SimDroneLink, RequestsAreResentThroughLossAndForeignDatagramsAreRefused) {
  SimDroneConfig configA{1, 2, kKey};
  // The request gets through only on its second resend, so this interval sets most of the time the
  // test waits.
  configA.resendInterval = 50ms;
  auto a = SimDrone::start(configA).value();
  SimDroneConfig configB{2, 1, kKey};
  configB.stationPort = a->port();
  auto b = SimDrone::start(configB).value();
  a->setStation("127.0.0.1", b->port());

  // All copies are dropped, but no more than two of one unit, so the third copy of the request
  // arrives.
  b->setInboundFaults({1.0, 0, 0, 0us, 0us, 2});
  b->setResponder(37, [](const Frame& request, const SimDrone::Reply& reply) {
    reply({46, request.payload});
  });
  std::vector<Frame> data;
  b->setDataHandler([&](const Frame& frame) { data.push_back(frame); });

  std::optional<Frame> response;
  // Kept apart from response, so that a request ending with an empty optional also ends the wait.
  bool done = false;
  a->sendRequest({37, {9, 8}}, [&](std::optional<Frame> r) {
    response = std::move(r);
    done = true;
  });
  ASSERT_TRUE(spinUntil([&] { return done; }));
  EXPECT_EQ(response, (Frame{46, {9, 8}}));
  EXPECT_EQ(a->counters().requestResends, 2) << "two copies were lost on the way";
  // Dropped copies are counted here as well, while the request itself counts once.
  EXPECT_EQ(b->counters().requestCopiesReceived, 3);
  EXPECT_EQ(b->counters().requestsReceived, 1);

  // Lifts the losses, so that each datagram below is judged by the link itself.
  b->setInboundFaults({});
  a->sendUnencrypted({2, {1}});
  a->sendUnderKey({2, {1}}, "ffeeddccbbaa99887766554433221100");
  a->sendTruncated({2, {1}}, 20);
  a->sendData({2, {5}});
  ASSERT_TRUE(a->replay(0, false));
  // Three copies of the request and the five datagrams sent since make eight. Waiting for the
  // total ensures that the refused ones have been counted before the checks.
  ASSERT_TRUE(spinUntil([&] { return b->counters().datagramsReceived == 8; }));
  EXPECT_EQ(b->counters().notEncrypted, 1);
  // The one under a foreign key and the truncated one.
  EXPECT_EQ(b->counters().notOpened, 2);
  EXPECT_EQ(b->counters().dataAccepted, 1);
  EXPECT_EQ(b->counters().dataDuplicates, 1) << "the replay";
  // The replay was counted but not handed to the handler a second time.
  EXPECT_EQ(data, (std::vector<Frame>{{2, {5}}}));
}

// The program on its own socket, answering a peer in this process that plays the station.
TEST(SimDroneProgram, SendsTelemetryAndAcknowledgesCommandsOnLoopback) {
  SimDroneConfig stationConfig{1, 2, kKey};
  auto station = SimDrone::start(stationConfig).value();
  int data = 0;
  station->setDataHandler([&](const Frame& frame) { data += frame.id == 2 ? 1 : 0; });

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile keyFile(dir.filePath("key"));
  ASSERT_TRUE(keyFile.open(QIODevice::WriteOnly));
  keyFile.write(kKey);
  // Closing writes out the buffered key before the program reads the file.
  keyFile.close();
  QProcess program;
  program.start(
      SIMDRONE_PROGRAM,
      {"--node", "2", "--station-node", "1", "--key-file", keyFile.fileName(), "--station-port",
       QString::number(station->port()), "--rate", "2=100", "--seconds", "5"});
  ASSERT_TRUE(program.waitForStarted(5000));
  QString banner;
  ASSERT_TRUE(spinUntil([&] {
    // Output can arrive in pieces, so it is collected up to the line end; otherwise the port could
    // be cut in the middle of its digits.
    banner += QString::fromUtf8(program.readAllStandardOutput());
    return banner.contains('\n');
  }));
  const auto match = QRegularExpression(R"(127\.0\.0\.1:(\d+))").match(banner);
  ASSERT_TRUE(match.hasMatch()) << banner.toStdString();
  // Until now the station could only listen; with the port from the printed line it can send the
  // command.
  station->setStation("127.0.0.1", static_cast<std::uint16_t>(match.captured(1).toUShort()));

  // The command payload is one byte for cmd, then two little-endian 32-bit parameters, here 3, 1
  // and 7.
  std::optional<Frame> ack;
  // SystemCommand: arm for flight 7.
  station->sendRequest({37, {3, 1, 0, 0, 0, 7, 0, 0, 0}},
                       [&](std::optional<Frame> response) { ack = response; });
  EXPECT_TRUE(spinUntil([&] { return ack.has_value() && data >= 3; }));
  EXPECT_EQ(ack, (Frame{46, {0, 0, 0, 0, 0}}));
  // Ends the program without waiting for its five seconds to run out, then waits so that no
  // running process is left when the QProcess is destroyed.
  program.kill();
  program.waitForFinished(5000);
}

}  // namespace
}  // namespace simdrone
