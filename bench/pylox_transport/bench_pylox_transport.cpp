// Sealing and opening link packets, the whole receive path of one datagram (unpack, open, nonce
// filter, Guarantor, delivery to a data-stream listener) against bare EVP AES-GCM open of the same
// bytes, the nonce filter's own cost per datagram, and the whole send path of one message
// (serialise, Guarantor, seal, router and send queue of the Transport) against bare EVP seal, both
// on the test scheduler and on the production one (the Qt event loop). Every datagram carries a
// fresh sequence number, sealed ahead of the timed loop, and every one must reach the listener.
// Goal: bursts of 64 datagrams per turn of the loop at least half the bare cipher's throughput.
// One datagram per turn of the Qt loop pays for the turn, which the cipher alone does not: that
// case is also shown against an empty turn plus the bare open or seal.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bench/support/loop_driver.h"
#include "bench/support/ratio_reporter.h"
#include "common/message/message_info.h"
#include "common/message/protocol_message.h"
#include "common/testing/allocation_counter.h"
#include "common/time/monotonic_clock.h"
#include "pylox_transport/src/aes_cipher.h"
#include "pylox_transport/src/guarantor.h"
#include "pylox_transport/src/nonce_filter.h"
#include "pylox_transport/src/qxpacket.h"
#include "pylox_transport/src/qxpacket_encryptor.h"
#include "pylox_transport/src/transport.h"
#include "pylox_transport/src/udp/datagram_socket.h"
#include "pylox_transport/src/udp/udp_router.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kBatch = 1 << 12;
// Datagrams whose allocations are counted after the timed loop.
constexpr std::uint32_t kCounted = 1024;
// Datagrams per turn of the loop in the burst runs; kBatch is a multiple of it.
constexpr std::size_t kBurst = 64;
// A burst path's throughput over the bare cipher's, at the least.
constexpr double kBurstGoal = 0.5;
constexpr const char* kEmptyTurn = "empty_qt_turn";

Bytes keyOf(std::size_t size) {
  Bytes key(size);
  for (std::size_t i = 0; i < size; ++i) {
    key[i] = static_cast<std::uint8_t>(i * 13 + 1);
  }
  return key;
}

std::shared_ptr<const pylox::AesGcmCipher> cipherOf(std::size_t keySize) {
  return pylox::AesGcmCipher::fromKey(keyOf(keySize)).value();
}

pylox::QXPacket packetOf(common::SharedBytes payload) {
  return pylox::QXPacket{0x10, 0x20, pylox::kLinkProto, 0, true, std::move(payload)};
}

pylox::QXPacket packetOf(Bytes payload) {
  return packetOf(common::SharedBytes(std::move(payload)));
}

// A message frame of id 1 whose unit (with its five-byte header) is `unitSize` bytes.
Bytes messageFrame(std::size_t unitSize) {
  const std::size_t body = unitSize > 10 ? unitSize - 10 : 0;
  Bytes frame{1};
  for (int i = 0; i < 4; ++i) {
    frame.push_back(static_cast<std::uint8_t>(body >> (8 * i)));
  }
  frame.resize(frame.size() + body, 0x5A);
  return frame;
}

// A data unit of sequence number `seq` that fills `unitSize` bytes.
Bytes dataUnit(std::uint32_t seq, std::size_t unitSize) {
  Bytes unit;
  for (int i = 0; i < 4; ++i) {
    unit.push_back(static_cast<std::uint8_t>(seq >> (8 * i)));
  }
  unit.push_back(0);
  const Bytes frame = messageFrame(unitSize);
  unit.insert(unit.end(), frame.begin(), frame.end());
  return unit;
}

class FrameMessage final : public common::ProtocolMessage {
 public:
  explicit FrameMessage(std::size_t unitSize) : frame_(messageFrame(unitSize)) {}
  [[nodiscard]] common::Result<Bytes> serialize() const override { return frame_; }

 private:
  Bytes frame_;
};

void sealPacket(benchmark::State& state, std::size_t keySize) {
  const pylox::QXPacketEncryptor encryptor(cipherOf(keySize));
  const pylox::QXPacket packet = packetOf(Bytes(static_cast<std::size_t>(state.range(0)), 7));
  for (auto _ : state) {
    auto sealed = encryptor.encrypt(packet);
    if (!sealed.ok()) {
      state.SkipWithError("seal failed");
      break;
    }
    benchmark::DoNotOptimize(sealed);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void openPacket(benchmark::State& state, std::size_t keySize) {
  const pylox::QXPacketEncryptor encryptor(cipherOf(keySize));
  const pylox::QXPacket sealed =
      encryptor.encrypt(packetOf(Bytes(static_cast<std::size_t>(state.range(0)), 7))).value();
  for (auto _ : state) {
    auto opened = encryptor.decrypt(sealed);
    if (!opened.ok()) {
      state.SkipWithError("open failed");
      break;
    }
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// One 12-byte draw from the secure random source, against one nonce cut from a drawn block.
void randomBytesPerNonce(benchmark::State& state) {
  std::array<std::uint8_t, pylox::kGcmNonceSize> nonce{};
  for (auto _ : state) {
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
      state.SkipWithError("random source failed");
      break;
    }
    benchmark::DoNotOptimize(nonce);
  }
}

void blockNonce(benchmark::State& state) {
  std::array<std::uint8_t, pylox::kGcmNonceSize> nonce{};
  for (auto _ : state) {
    if (pylox::nextRandomNonce(nonce) != nullptr) {
      state.SkipWithError("random source failed");
      break;
    }
    benchmark::DoNotOptimize(nonce);
  }
}

// One reused EVP context, the nonce set per packet, the output in a new array: the floor of
// either direction.
class BareEvp {
 public:
  BareEvp(std::size_t keySize, bool sealing)
      : key_(keyOf(keySize)), context_(EVP_CIPHER_CTX_new()), sealing_(sealing ? 1 : 0) {
    EVP_CipherInit_ex(context_, keySize == 16 ? EVP_aes_128_gcm() : EVP_aes_256_gcm(), nullptr,
                      key_.data(), nullptr, sealing_);
  }
  ~BareEvp() { EVP_CIPHER_CTX_free(context_); }
  BareEvp(const BareEvp&) = delete;
  BareEvp& operator=(const BareEvp&) = delete;

  bool seal(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad,
            std::span<const std::uint8_t> plaintext) {
    Bytes out(plaintext.size() + pylox::kGcmTagSize);
    int written = 0;
    EVP_EncryptInit_ex(context_, nullptr, nullptr, nullptr, nonce.data());
    EVP_EncryptUpdate(context_, nullptr, &written, aad.data(), static_cast<int>(aad.size()));
    EVP_EncryptUpdate(context_, out.data(), &written, plaintext.data(),
                      static_cast<int>(plaintext.size()));
    const int ok = EVP_EncryptFinal_ex(context_, out.data() + written, &written);
    EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_GCM_GET_TAG, static_cast<int>(pylox::kGcmTagSize),
                        out.data() + plaintext.size());
    benchmark::DoNotOptimize(out);
    return ok == 1;
  }

  bool open(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad,
            std::span<const std::uint8_t> sealed) {
    const std::size_t textSize = sealed.size() - pylox::kGcmTagSize;
    Bytes plaintext(textSize);
    std::array<std::uint8_t, pylox::kGcmTagSize> tag{};
    std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(textSize), sealed.end(), tag.begin());
    int written = 0;
    EVP_DecryptInit_ex(context_, nullptr, nullptr, nullptr, nonce.data());
    EVP_DecryptUpdate(context_, nullptr, &written, aad.data(), static_cast<int>(aad.size()));
    EVP_DecryptUpdate(context_, plaintext.data(), &written, sealed.data(),
                      static_cast<int>(textSize));
    EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), tag.data());
    const int ok = EVP_DecryptFinal_ex(context_, plaintext.data() + written, &written);
    benchmark::DoNotOptimize(plaintext);
    return ok == 1;
  }

 private:
  Bytes key_;
  EVP_CIPHER_CTX* context_;
  int sealing_;
};

void bareEvpOpen(benchmark::State& state, std::size_t keySize, std::size_t unitSize) {
  const pylox::QXPacketEncryptor encryptor(cipherOf(keySize));
  const pylox::QXPacket packet = encryptor.encrypt(packetOf(dataUnit(1, unitSize))).value();
  const auto payload = packet.payload.span();
  const auto aad = pylox::packetAad(packet);
  BareEvp evp(keySize, false);
  for (auto _ : state) {
    if (!evp.open(payload.first(pylox::kGcmNonceSize), aad,
                  payload.subspan(pylox::kGcmNonceSize))) {
      state.SkipWithError("bare open failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void bareEvpSeal(benchmark::State& state, std::size_t keySize, std::size_t unitSize) {
  const pylox::QXPacket packet = packetOf(dataUnit(1, unitSize));
  const auto aad = pylox::packetAad(packet);
  BareEvp evp(keySize, true);
  std::array<std::uint8_t, pylox::kGcmNonceSize> nonce{};
  std::uint64_t counter = 0;
  for (auto _ : state) {
    ++counter;
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&counter), sizeof(counter), nonce.begin());
    if (!evp.seal(nonce, aad, packet.payload.span())) {
      state.SkipWithError("bare seal failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// One sendto of a datagram of the path's size to a loopback socket that nobody reads: what a send
// on a real socket adds to the path measured over a socket that takes datagrams without a call.
void bareSendto(benchmark::State& state, std::size_t unitSize) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(to);
  // Bound to a free port and sent to itself; a full receive queue drops, it does not block.
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&to), &length) != 0) {
    state.SkipWithError("no loopback socket");
    return;
  }
  const Bytes datagram(
      pylox::kDatagramHeaderSize + pylox::kGcmNonceSize + unitSize + pylox::kGcmTagSize, 7);
  for (auto _ : state) {
    if (::sendto(fd, datagram.data(), datagram.size(), MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr*>(&to), sizeof(to)) < 0 &&
        errno != EAGAIN) {
      state.SkipWithError("sendto failed");
      break;
    }
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}

// Sealed datagrams numbered on from where the last batch ended, so no lap repeats a sequence
// number and every datagram is new to the Guarantor.
class FreshDatagrams {
 public:
  FreshDatagrams(const pylox::QXPacketEncryptor& encryptor, std::size_t unitSize)
      : encryptor_(encryptor), unitSize_(unitSize) {}

  std::vector<common::SharedBytes> next(std::uint32_t count) {
    std::vector<common::SharedBytes> batch;
    batch.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto sealed = encryptor_.encrypt(packetOf(dataUnit(++seq_, unitSize_))).value();
      batch.emplace_back(pylox::packDatagram(sealed).value());
    }
    return batch;
  }

 private:
  const pylox::QXPacketEncryptor& encryptor_;
  std::size_t unitSize_;
  std::uint32_t seq_ = 0;
};

// One nonce looked up and remembered in a filter that is full, as it is on a link that has run for
// a while: every admit also forgets the oldest nonce.
void nonceFilterAdmit(benchmark::State& state) {
  pylox::NonceFilter filter;
  std::array<std::uint8_t, pylox::kGcmNonceSize> nonce{};
  std::uint64_t counter = 0;
  auto now = common::MonotonicClock::now();
  const auto next = [&] {
    ++counter;
    const std::uint64_t mixed = counter * 0x9E3779B97F4A7C15ULL;
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&mixed), sizeof(mixed), nonce.begin());
    now += std::chrono::microseconds(500);
    return filter.admit(nonce, now);
  };
  while (filter.size() < filter.capacity()) {
    next();
  }
  for (auto _ : state) {
    if (next() != pylox::NonceAdmission::admitted) {
      state.SkipWithError("a fresh nonce was refused");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// Datagram bytes in, one delivery to the Guarantor's data-stream listener out, past the nonce
// filter as in the Transport. `burst`
// datagrams are opened per turn of the loop, as the router reads what one readiness event brings
// (up to 256); a burst of one pays a whole turn of the loop per datagram.
void receivePath(benchmark::State& state, std::size_t keySize, std::size_t unitSize,
                 bench::Loop loop, std::size_t burst) {
  bench::LoopDriver driver(loop);
  const pylox::QXPacketEncryptor encryptor(cipherOf(keySize));
  FreshDatagrams source(encryptor, unitSize);
  pylox::Guarantor guarantor;
  pylox::BufferPool plaintexts;
  pylox::NonceFilter seenNonces;
  std::int64_t received = 0;
  const auto subscription =
      guarantor.dataStream().listen([&](const common::MessageInfo&) { ++received; });
  // A thousand datagrams a second: the Guarantor's windows hold what twelve seconds bring.
  auto now = common::MonotonicClock::now();
  const auto open = [&](const common::SharedBytes& datagram) {
    auto packet = pylox::unpackDatagram(datagram);
    auto opened = encryptor.decryptInto(packet.value(), plaintexts);
    if (seenNonces.admit(packet.value().payload.span().first<pylox::kGcmNonceSize>(), now) ==
        pylox::NonceAdmission::admitted) {
      guarantor.processIncomingMessage(opened.value().payload, now);
    }
    now += std::chrono::milliseconds(1);
  };
  // The next `burst` datagrams of `datagrams`, delivered.
  const auto receive = [&](const std::vector<common::SharedBytes>& datagrams, std::size_t& next) {
    const std::int64_t expected = received + static_cast<std::int64_t>(burst);
    for (std::size_t i = 0; i < burst; ++i) {
      open(datagrams[next++]);
    }
    return driver.runUntil([&] { return received == expected; });
  };

  std::int64_t sent = 0;
  std::vector<common::SharedBytes> batch;
  std::size_t next = 0;
  for (auto _ : state) {
    if (next == batch.size()) {
      state.PauseTiming();
      guarantor.update(now);
      batch = source.next(kBatch);
      next = 0;
      state.ResumeTiming();
    }
    sent += static_cast<std::int64_t>(burst);
    if (!receive(batch, next)) {
      break;
    }
  }
  if (received != sent) {
    state.SkipWithError(
        ("delivered " + std::to_string(received) + " of " + std::to_string(sent) + " datagrams")
            .c_str());
    return;
  }
  batch = source.next(kCounted);
  std::size_t allocations = 0;
  {
    const common::AllocationCounter counter;
    for (std::size_t counted = 0; counted < batch.size();) {
      receive(batch, counted);
    }
    allocations = counter.count();
  }
  if (received != sent + kCounted) {
    state.SkipWithError("datagrams were lost while counting allocations");
    return;
  }
  state.counters["allocs_per_datagram"] =
      static_cast<double>(allocations) / static_cast<double>(kCounted);
  state.SetItemsProcessed(sent);
  guarantor.dispose();
  driver.runUntilIdle();
}

// A turn of the Qt loop with nothing posted: what one datagram per turn pays beyond its own work.
void emptyQtTurn(benchmark::State& state) {
  std::int64_t turns = 0;
  for (auto _ : state) {
    QCoreApplication::processEvents();
    ++turns;
  }
  if (turns != static_cast<std::int64_t>(state.iterations())) {
    state.SkipWithError("the loop did not turn");
  }
}

// Datagrams the Transport under test handed to its socket; a send takes the whole datagram.
struct SentDatagrams {
  std::int64_t count = 0;
  std::size_t expectedSize = 0;
  bool sound = true;
  // The latest datagram, kept to be opened once the run is over.
  std::vector<std::uint8_t> last;
};

class CountingSocket final : public pylox::DatagramSocket {
 public:
  explicit CountingSocket(SentDatagrams& sent) : sent_(sent) {}
  void setEventHandler(std::function<void(pylox::SocketEvent)>) override {}
  void setWriteEventsEnabled(bool) override {}
  std::optional<pylox::ReceivedDatagram> receive() override { return std::nullopt; }
  common::Result<std::size_t> send(std::span<const std::uint8_t> data, const std::string&,
                                   std::uint16_t) override {
    ++sent_.count;
    sent_.sound = sent_.sound && data.size() == sent_.expectedSize;
    // Of one size throughout: no allocation after the first.
    sent_.last.assign(data.begin(), data.end());
    return data.size();
  }
  void close() override {}
  [[nodiscard]] std::uint16_t localPort() const override { return 0; }

 private:
  SentDatagrams& sent_;
};

// Data messages through the station's Transport (serialise, Guarantor, seal, router, send queue)
// to a socket that takes every datagram without a system call. `burst` messages are sent per turn
// of the loop, as a screen sends what one event asked for; a burst of one pays a whole turn of
// the loop per message, which the bare seal does not.
void sendPath(benchmark::State& state, std::size_t keySize, std::size_t unitSize, bench::Loop loop,
              std::size_t burst) {
  bench::LoopDriver driver(loop);
  SentDatagrams sent;
  sent.expectedSize =
      pylox::kDatagramHeaderSize + pylox::kGcmNonceSize + unitSize + pylox::kGcmTagSize;
  pylox::UDPRouter router(false, [&sent](const std::string&, int, bool) {
    return common::Result<std::unique_ptr<pylox::DatagramSocket>>(
        std::make_unique<CountingSocket>(sent));
  });
  auto started = router.start({"127.0.0.1", 0});
  if (!driver.runUntil([&] { return started.done(); }) || started.result() != nullptr) {
    state.SkipWithError("the router did not start");
    return;
  }
  const auto encryptor = std::make_shared<const pylox::QXPacketEncryptor>(cipherOf(keySize));
  pylox::Transport transport(encryptor, std::make_unique<pylox::Guarantor>(),
                             common::NodeAddress(0x10), common::NodeAddress(0x20), router);
  // The peer is heard once, so the Transport knows where to send.
  transport.deliver(common::SharedBytes(dataUnit(1, unitSize)), {"127.0.0.1", 9000});
  const FrameMessage message(unitSize);
  std::int64_t requested = 0;
  const auto send = [&] {
    for (std::size_t i = 0; i < burst; ++i) {
      if (transport.sendData(message) != nullptr) {
        return false;
      }
    }
    requested += static_cast<std::int64_t>(burst);
    return driver.runUntil([&] { return sent.count == requested; });
  };
  for (auto _ : state) {
    if (!send()) {
      break;
    }
  }
  const std::int64_t timed = requested;
  std::size_t allocations = 0;
  {
    const common::AllocationCounter counter;
    while (requested - timed < static_cast<std::int64_t>(kCounted) && send()) {
    }
    allocations = counter.count();
  }
  if (sent.count != requested || !sent.sound) {
    state.SkipWithError(("sent " + std::to_string(sent.count) + " of " + std::to_string(requested) +
                         (sent.sound ? " datagrams" : " datagrams, some of a wrong size"))
                            .c_str());
    return;
  }
  // The datagrams must open under the key with the message inside, not merely have its size.
  const auto packet =
      pylox::unpackDatagram(common::SharedBytes(std::vector<std::uint8_t>(sent.last)));
  const auto opened = packet.ok() ? encryptor->decrypt(packet.value())
                                  : common::Result<pylox::QXPacket>(packet.error());
  if (!opened.ok() || opened.value().payload.size() != unitSize) {
    state.SkipWithError("the last datagram sent does not open to a message of its size");
    return;
  }
  state.counters["allocs_per_send"] =
      static_cast<double>(allocations) / static_cast<double>(requested - timed);
  state.SetItemsProcessed(timed);
  transport.dispose();
  router.dispose();
  driver.runUntilIdle();
}

constexpr std::array<std::size_t, 3> kUnitSizes = {64, 256, 1200};

void registerAll() {
  benchmark::RegisterBenchmark("nonce/RAND_bytes", randomBytesPerNonce);
  benchmark::RegisterBenchmark("nonce/block", blockNonce);
  benchmark::RegisterBenchmark("nonce_filter/admit", nonceFilterAdmit);
  benchmark::RegisterBenchmark(kEmptyTurn, emptyQtTurn);
  for (const std::size_t keySize : {std::size_t{16}, std::size_t{32}}) {
    const std::string bits = "/aes" + std::to_string(keySize * 8);
    benchmark::RegisterBenchmark(("seal" + bits).c_str(), sealPacket, keySize)
        ->Arg(0)
        ->Arg(64)
        ->Arg(256)
        ->Arg(1200);
    benchmark::RegisterBenchmark(("open" + bits).c_str(), openPacket, keySize)
        ->Arg(0)
        ->Arg(64)
        ->Arg(256)
        ->Arg(1200);
  }
  // The paths with AES-256, the key the station uses.
  for (const std::size_t size : kUnitSizes) {
    const std::string suffix = "/" + std::to_string(size);
    benchmark::RegisterBenchmark(("bare_evp_open" + suffix).c_str(), bareEvpOpen, 32, size);
    benchmark::RegisterBenchmark(("bare_evp_seal" + suffix).c_str(), bareEvpSeal, 32, size);
    benchmark::RegisterBenchmark(("bare_sendto" + suffix).c_str(), bareSendto, size);
    for (const bench::Loop loop : {bench::Loop::virtualTime, bench::Loop::production}) {
      const std::string name = suffix + "/" + bench::nameOf(loop);
      benchmark::RegisterBenchmark(("receive_path" + name).c_str(), receivePath, 32, size, loop, 1);
      benchmark::RegisterBenchmark(("receive_burst" + name).c_str(), receivePath, 32, size, loop,
                                   kBurst);
      benchmark::RegisterBenchmark(("send_path" + name).c_str(), sendPath, 32, size, loop, 1);
      benchmark::RegisterBenchmark(("send_burst" + name).c_str(), sendPath, 32, size, loop, kBurst);
    }
  }
}

// One datagram per turn of the Qt loop: its throughput over that of an empty turn followed by the
// bare cipher on the same bytes.
void printPerTurnRatio(const bench::RatioReporter& runs, const std::string& label,
                       const std::string& path, const std::string& bare) {
  const auto pathTime = runs.time(path);
  const auto turn = runs.time(kEmptyTurn);
  const auto bareTime = runs.time(bare);
  if (pathTime && turn && bareTime && *pathTime > 0) {
    std::printf("  %-44s %8.2f  (%.0f per second)\n", label.c_str(),
                (*turn + *bareTime) / *pathTime, 1e9 / *pathTime);
  }
}

// Each path's throughput as a share of the bare cipher's on the same bytes (1 = as fast).
void printRatios(const bench::RatioReporter& runs) {
  std::printf("\npath throughput / bare EVP AES-256-GCM of the same bytes:\n");
  for (const std::size_t size : kUnitSizes) {
    const std::string suffix = "/" + std::to_string(size);
    for (const bench::Loop loop : {bench::Loop::virtualTime, bench::Loop::production}) {
      const std::string name = suffix + "/" + bench::nameOf(loop);
      runs.printRatio("receive" + name + " vs open", "receive_path" + name,
                      "bare_evp_open" + suffix, true);
      runs.printRatio("receive burst" + name + " vs open", "receive_burst" + name,
                      "bare_evp_open" + suffix, true, kBurst, kBurstGoal);
      runs.printRatio("send" + name + " vs seal", "send_path" + name, "bare_evp_seal" + suffix,
                      true);
      runs.printRatio("send burst" + name + " vs seal", "send_burst" + name,
                      "bare_evp_seal" + suffix, true, kBurst, kBurstGoal);
    }
  }
  if (const auto turn = runs.time(kEmptyTurn)) {
    std::printf("\none per Qt turn / an empty Qt turn (%.2f us) + bare EVP of the same bytes:\n",
                *turn / 1000.0);
  }
  for (const std::size_t size : kUnitSizes) {
    const std::string suffix = "/" + std::to_string(size);
    const std::string name = suffix + "/" + bench::nameOf(bench::Loop::production);
    printPerTurnRatio(runs, "receive" + name + " vs turn + open", "receive_path" + name,
                      "bare_evp_open" + suffix);
    printPerTurnRatio(runs, "send" + name + " vs turn + seal", "send_path" + name,
                      "bare_evp_seal" + suffix);
  }
  std::printf("\na loopback sendto of the datagram / bare EVP seal:\n");
  for (const std::size_t size : kUnitSizes) {
    const std::string suffix = "/" + std::to_string(size);
    runs.printRatio("sendto" + suffix + " vs seal", "bare_sendto" + suffix,
                    "bare_evp_seal" + suffix);
  }
  std::printf("\nheap allocations per received datagram:\n");
  for (const std::size_t size : kUnitSizes) {
    for (const bench::Loop loop : {bench::Loop::virtualTime, bench::Loop::production}) {
      for (const std::string path : {"receive_path/", "receive_burst/"}) {
        const std::string name = path + std::to_string(size) + "/" + bench::nameOf(loop);
        if (const auto allocations = runs.counter(name, "allocs_per_datagram")) {
          std::printf("  %-44s %8.2f\n", name.c_str(), *allocations);
        }
      }
    }
  }
  std::printf("\nheap allocations per message sent:\n");
  for (const std::size_t size : kUnitSizes) {
    for (const bench::Loop loop : {bench::Loop::virtualTime, bench::Loop::production}) {
      for (const std::string path : {"send_path/", "send_burst/"}) {
        const std::string name = path + std::to_string(size) + "/" + bench::nameOf(loop);
        if (const auto allocations = runs.counter(name, "allocs_per_send")) {
          std::printf("  %-44s %8.2f\n", name.c_str(), *allocations);
        }
      }
    }
  }
  runs.printRatio("RAND_bytes per nonce vs block nonce", "nonce/RAND_bytes", "nonce/block");
  std::printf("\nthe nonce filter's admit (full filter) / bare EVP open:\n");
  for (const std::size_t size : kUnitSizes) {
    const std::string suffix = "/" + std::to_string(size);
    runs.printRatio("nonce filter vs open" + suffix, "nonce_filter/admit",
                    "bare_evp_open" + suffix);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const QCoreApplication app(argc, argv);
  registerAll();
  return bench::runBenchmarks(argc, argv, printRatios);
}
