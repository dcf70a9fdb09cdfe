// Sealing and opening link packets, the nonce filter's own cost per datagram, and the station's
// Transport as it runs, from and to its real socket on 127.0.0.1 on the Qt loop. Receiving: the
// drone's sealed datagrams, written to the router's socket in bursts, taken through the router,
// open, nonce filter, endpoint learning and Guarantor to the owner's data-stream listener; its
// baseline takes the same datagrams from a bare socket with one recvmmsg per burst and opens each
// with bare EVP AES-GCM. Sending: data messages through the Guarantor, seal, router and send
// queue to a socket of the drone; its baseline seals with bare EVP and writes each with one sendto,
// as the Transport's socket does. Writing a burst to be received, and reading what was sent, are
// outside the timed part; every datagram must be delivered or arrive, none dropped by the kernel.
// Goal: bursts of 64 at least half the baseline's throughput. One datagram per turn of the loop
// pays for the turn, which the baseline does not: that case is also shown against an empty turn
// plus the baseline.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/loop_driver.h"
#include "bench/support/ratio_reporter.h"
#include "common/message/message_info.h"
#include "common/message/protocol_message.h"
#include "common/testing/allocation_counter.h"
#include "common/time/monotonic_clock.h"
#include "pylox_transport/src/aes_cipher.h"
#include "pylox_transport/src/frame.h"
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

// The station's and the drone's link addresses.
constexpr std::uint32_t kStation = 0x10;
constexpr std::uint32_t kDrone = 0x20;

pylox::QXPacket fromStation(Bytes payload) {
  return pylox::QXPacket{kStation, kDrone, pylox::kLinkProto,
                         0,        true,   common::SharedBytes(std::move(payload))};
}

pylox::QXPacket fromDrone(Bytes payload) {
  return pylox::QXPacket{kDrone, kStation, pylox::kLinkProto,
                         0,      true,     common::SharedBytes(std::move(payload))};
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
  const pylox::QXPacket packet = fromStation(Bytes(static_cast<std::size_t>(state.range(0)), 7));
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
      encryptor.encrypt(fromStation(Bytes(static_cast<std::size_t>(state.range(0)), 7))).value();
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
    const bool ok = sealInto(nonce, aad, plaintext, out);
    benchmark::DoNotOptimize(out);
    return ok;
  }

  // The ciphertext and the tag into `out`, which holds exactly them.
  bool sealInto(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad,
                std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) {
    int written = 0;
    EVP_EncryptInit_ex(context_, nullptr, nullptr, nullptr, nonce.data());
    EVP_EncryptUpdate(context_, nullptr, &written, aad.data(), static_cast<int>(aad.size()));
    EVP_EncryptUpdate(context_, out.data(), &written, plaintext.data(),
                      static_cast<int>(plaintext.size()));
    const int ok = EVP_EncryptFinal_ex(context_, out.data() + written, &written);
    EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_GCM_GET_TAG, static_cast<int>(pylox::kGcmTagSize),
                        out.data() + plaintext.size());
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
  const pylox::QXPacket packet = encryptor.encrypt(fromStation(dataUnit(1, unitSize))).value();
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
  const pylox::QXPacket packet = fromStation(dataUnit(1, unitSize));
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

// The drone's sealed datagrams, numbered on from where the last batch ended, so no lap repeats a
// sequence number and every datagram is new to the Guarantor.
class FreshDatagrams {
 public:
  FreshDatagrams(const pylox::QXPacketEncryptor& encryptor, std::size_t unitSize)
      : encryptor_(encryptor), unitSize_(unitSize) {}

  std::vector<common::SharedBytes> next(std::uint32_t count) {
    std::vector<common::SharedBytes> batch;
    batch.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto sealed = encryptor_.encrypt(fromDrone(dataUnit(++seq_, unitSize_))).value();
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

// The drone's end of a loopback link, or the station's end of the baseline: a non-blocking UDP
// socket on 127.0.0.1, on a port the system chose free, with room for many bursts.
class LoopbackSocket {
 public:
  LoopbackSocket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(local);
    const int buffer = static_cast<int>(pylox::kReceiveBufferRequest);
    if (fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer)) != 0 ||
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
      return;
    }
    port_ = ntohs(local.sin_port);
    for (std::size_t i = 0; i < kBurst; ++i) {
      vectors_[i] = {slots_.data() + i * kSlotSize, kSlotSize};
    }
  }
  ~LoopbackSocket() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  [[nodiscard]] bool ok() const { return port_ != 0; }
  [[nodiscard]] std::uint16_t port() const { return port_; }

  // Sends every datagram of `datagrams` to `port` of 127.0.0.1 with sendmmsg; how many went.
  std::size_t sendAll(std::span<const common::SharedBytes> datagrams, std::uint16_t port) {
    sockaddr_in to = loopback(port);
    std::array<mmsghdr, kBurst> headers{};
    std::array<iovec, kBurst> vectors{};
    std::size_t sent = 0;
    while (sent < datagrams.size()) {
      const std::size_t count = std::min(datagrams.size() - sent, kBurst);
      for (std::size_t i = 0; i < count; ++i) {
        const auto bytes = datagrams[sent + i].span();
        vectors[i] = {const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
        headers[i] = {};
        headers[i].msg_hdr.msg_name = &to;
        headers[i].msg_hdr.msg_namelen = sizeof(to);
        headers[i].msg_hdr.msg_iov = &vectors[i];
        headers[i].msg_hdr.msg_iovlen = 1;
      }
      const int n = ::sendmmsg(fd_, headers.data(), static_cast<unsigned>(count), 0);
      if (n <= 0) {
        break;
      }
      sent += static_cast<std::size_t>(n);
    }
    return sent;
  }

  // One sendto of `datagram` to `port` of 127.0.0.1, as the Transport's socket writes.
  bool sendTo(std::span<const std::uint8_t> datagram, std::uint16_t port) {
    const sockaddr_in to = loopback(port);
    return ::sendto(fd_, datagram.data(), datagram.size(), 0,
                    reinterpret_cast<const sockaddr*>(&to),
                    sizeof(to)) == static_cast<ssize_t>(datagram.size());
  }

  // One recvmmsg of up to `wanted` (at most a burst) waiting datagrams; how many came.
  std::size_t receive(std::size_t wanted) {
    wanted = std::min(wanted, kBurst);
    for (std::size_t i = 0; i < wanted; ++i) {
      headers_[i] = {};
      headers_[i].msg_hdr.msg_iov = &vectors_[i];
      headers_[i].msg_hdr.msg_iovlen = 1;
    }
    const int n =
        ::recvmmsg(fd_, headers_.data(), static_cast<unsigned>(wanted), MSG_DONTWAIT, nullptr);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  // The `i`th datagram of the last receive.
  [[nodiscard]] std::span<const std::uint8_t> datagram(std::size_t i) const {
    return {slots_.data() + i * kSlotSize, headers_[i].msg_len};
  }

  // Reads every waiting datagram, keeping the last; how many there were.
  std::size_t drain() {
    std::size_t total = 0;
    for (std::size_t n = receive(kBurst); n > 0; n = receive(kBurst)) {
      const auto lastOne = datagram(n - 1);
      last_.assign(lastOne.begin(), lastOne.end());
      total += n;
    }
    return total;
  }
  [[nodiscard]] const Bytes& last() const { return last_; }

 private:
  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    return to;
  }

  static constexpr std::size_t kSlotSize = 2048;
  int fd_;
  std::uint16_t port_ = 0;
  Bytes slots_ = Bytes(kBurst * kSlotSize);
  std::array<mmsghdr, kBurst> headers_{};
  std::array<iovec, kBurst> vectors_{};
  Bytes last_;
};

// The datagrams the kernel dropped at the UDP socket bound to `port` of 127.0.0.1 for want of
// room (the last column of /proc/net/udp); nothing when it is not listed.
std::optional<std::int64_t> kernelDrops(std::uint16_t port) {
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::ifstream table("/proc/net/udp");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::vector<std::string> field;
    for (std::string each; fields >> each;) {
      field.push_back(each);
    }
    if (field.size() >= 13 && field[1] == local) {
      return std::stoll(field[12]);
    }
  }
  return std::nullopt;
}

// The check every socket run ends with: all datagrams counted, none dropped by the kernel.
bool accountedFor(benchmark::State& state, const char* what, std::int64_t counted,
                  std::int64_t sent, std::uint16_t port) {
  const auto drops = kernelDrops(port);
  if (counted == sent && drops.value_or(0) == 0) {
    return true;
  }
  state.SkipWithError((std::string(what) + " " + std::to_string(counted) + " of " +
                       std::to_string(sent) + " datagrams; the kernel dropped " +
                       (drops ? std::to_string(*drops) : std::string("an unknown number")))
                          .c_str());
  return false;
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A router and a Transport of the station, on 127.0.0.1 at a port the system chose free, as the
// station runs them on the Qt loop.
class StationEnd {
 public:
  explicit StationEnd(std::shared_ptr<const pylox::QXPacketEncryptor> encryptor) {
    auto started = router_.start({"127.0.0.1", 0});
    if (!driver_.runUntil([&] { return started.done(); }) || started.result() != nullptr) {
      return;
    }
    transport_ = std::make_unique<pylox::Transport>(
        std::move(encryptor), std::make_unique<pylox::Guarantor>(), common::NodeAddress(kStation),
        common::NodeAddress(kDrone), router_);
  }
  ~StationEnd() {
    if (transport_) {
      transport_->dispose();
    }
    router_.dispose();
    driver_.runUntilIdle();
  }
  StationEnd(const StationEnd&) = delete;
  StationEnd& operator=(const StationEnd&) = delete;

  [[nodiscard]] bool ok() const { return transport_ != nullptr; }
  [[nodiscard]] pylox::Transport& transport() { return *transport_; }
  [[nodiscard]] pylox::UDPRouter& router() { return router_; }
  [[nodiscard]] bench::LoopDriver& driver() { return driver_; }

 private:
  bench::LoopDriver driver_{bench::Loop::production};
  pylox::UDPRouter router_;
  std::unique_ptr<pylox::Transport> transport_;
};

// The drone's sealed datagrams, `burst` at a time, written to the station's socket from a socket
// of the drone (sendmmsg, outside the timed part) and then taken by the station's Transport from
// its socket through its whole path (router, open, nonce filter, endpoint, Guarantor) to the
// owner's data-stream listener, on the Qt loop: the time until the last of the burst arrived.
void transportReceive(benchmark::State& state, std::size_t unitSize, std::size_t burst) {
  const auto encryptor = std::make_shared<const pylox::QXPacketEncryptor>(cipherOf(32));
  StationEnd station(encryptor);
  LoopbackSocket drone;
  if (!station.ok() || !drone.ok()) {
    state.SkipWithError("no loopback sockets");
    return;
  }
  std::int64_t delivered = 0;
  const auto subscription = station.transport().guarantor().dataStream().listen(
      [&](const common::MessageInfo&) { ++delivered; });
  FreshDatagrams source(*encryptor, unitSize);
  const std::uint16_t port = station.router().localPort();
  std::vector<common::SharedBytes> batch;
  std::size_t next = 0;
  std::int64_t sent = 0;
  // Each burst written, then received until all of it was delivered; false when some was lost.
  const auto receive = [&](double* seconds) {
    if (next == batch.size()) {
      batch = source.next(kBatch);
      next = 0;
    }
    sent += static_cast<std::int64_t>(drone.sendAll(std::span(batch).subspan(next, burst), port));
    next += burst;
    const auto start = Clock::now();
    const bool done = station.driver().runUntil([&] { return delivered == sent; });
    if (seconds != nullptr) {
      *seconds = secondsSince(start);
    }
    return done;
  };
  for (auto _ : state) {
    double seconds = 0;
    const bool done = receive(&seconds);
    state.SetIterationTime(seconds);
    if (!done) {
      break;
    }
  }
  if (!accountedFor(state, "delivered", delivered, sent, port)) {
    return;
  }
  // Counted over fresh datagrams sealed beforehand, so that only the path's allocations count.
  batch = source.next(kCounted);
  next = 0;
  std::size_t allocations = 0;
  {
    const common::AllocationCounter counter;
    while (next < batch.size() && receive(nullptr)) {
    }
    allocations = counter.count();
  }
  if (!accountedFor(state, "delivered, while counting allocations,", delivered, sent, port)) {
    return;
  }
  state.counters["allocs_per_datagram"] =
      static_cast<double>(allocations) / static_cast<double>(kCounted);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(burst));
}

// The baseline of transportReceive: the same datagrams written the same way to a bare socket,
// taken from it with one recvmmsg per burst and each opened with bare EVP.
void bareReceiveOpen(benchmark::State& state, std::size_t unitSize, std::size_t burst) {
  const pylox::QXPacketEncryptor encryptor(cipherOf(32));
  LoopbackSocket station;
  LoopbackSocket drone;
  if (!station.ok() || !drone.ok()) {
    state.SkipWithError("no loopback sockets");
    return;
  }
  FreshDatagrams source(encryptor, unitSize);
  const std::vector<common::SharedBytes> batch = source.next(kBatch);
  BareEvp evp(32, false);
  std::size_t next = 0;
  std::int64_t sent = 0;
  std::int64_t opened = 0;
  for (auto _ : state) {
    if (next == batch.size()) {
      next = 0;
    }
    sent += static_cast<std::int64_t>(
        drone.sendAll(std::span(batch).subspan(next, burst), station.port()));
    next += burst;
    const auto start = Clock::now();
    // Loopback delivers within the send; a few more tries cover a datagram still on its way.
    for (int tries = 0; opened < sent && tries < 1000; ++tries) {
      const std::size_t count = station.receive(static_cast<std::size_t>(sent - opened));
      for (std::size_t i = 0; i < count; ++i) {
        const auto datagram = station.datagram(i);
        const auto aad = datagram.subspan(pylox::kFrameHeaderSize, pylox::kPacketAadSize);
        const auto payload = datagram.subspan(pylox::kDatagramHeaderSize);
        if (!evp.open(payload.first(pylox::kGcmNonceSize), aad,
                      payload.subspan(pylox::kGcmNonceSize))) {
          state.SkipWithError("bare open failed");
          return;
        }
      }
      opened += static_cast<std::int64_t>(count);
    }
    state.SetIterationTime(secondsSince(start));
  }
  if (accountedFor(state, "opened", opened, sent, station.port())) {
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(burst));
  }
}

// Data messages through the station's Transport (serialise, Guarantor, seal, router, send queue)
// and its real socket to the drone's socket on 127.0.0.1, `burst` per turn of the Qt loop, as a
// screen sends what one event asked for: the time until the router wrote the last of them. The
// drone reads them outside the timed part, and every one must arrive and the last must open.
void transportSend(benchmark::State& state, std::size_t unitSize, std::size_t burst) {
  const auto encryptor = std::make_shared<const pylox::QXPacketEncryptor>(cipherOf(32));
  StationEnd station(encryptor);
  LoopbackSocket drone;
  if (!station.ok() || !drone.ok()) {
    state.SkipWithError("no loopback sockets");
    return;
  }
  pylox::Transport& transport = station.transport();
  pylox::UDPRouter& router = station.router();
  // The drone is heard once from its socket, so the Transport knows where to send.
  {
    FreshDatagrams hello(*encryptor, unitSize);
    const auto first = hello.next(1);
    if (drone.sendAll(first, router.localPort()) != 1 ||
        !station.driver().runUntil([&] { return !transport.endpoints().empty(); })) {
      state.SkipWithError("the Transport did not hear the drone");
      return;
    }
  }
  const FrameMessage message(unitSize);
  const std::int64_t before = router.datagramsSent();
  std::int64_t requested = 0;
  std::int64_t arrived = 0;
  const auto send = [&](double* seconds) {
    const auto start = Clock::now();
    for (std::size_t i = 0; i < burst; ++i) {
      if (transport.sendData(message) != nullptr) {
        return false;
      }
    }
    requested += static_cast<std::int64_t>(burst);
    const bool done =
        station.driver().runUntil([&] { return router.datagramsSent() - before == requested; });
    if (seconds != nullptr) {
      *seconds = secondsSince(start);
    }
    arrived += static_cast<std::int64_t>(drone.drain());
    return done;
  };
  for (auto _ : state) {
    double seconds = 0;
    const bool done = send(&seconds);
    state.SetIterationTime(seconds);
    if (!done) {
      break;
    }
  }
  if (!accountedFor(state, "the drone received", arrived, requested, drone.port())) {
    return;
  }
  const std::int64_t timed = requested;
  std::size_t allocations = 0;
  {
    const common::AllocationCounter counter;
    while (requested - timed < static_cast<std::int64_t>(kCounted) && send(nullptr)) {
    }
    allocations = counter.count();
  }
  if (!accountedFor(state, "the drone received, while counting allocations,", arrived, requested,
                    drone.port())) {
    return;
  }
  // The datagrams must open under the key with the message inside, not merely arrive.
  const auto packet = pylox::unpackDatagram(common::SharedBytes(Bytes(drone.last())));
  const auto opened = packet.ok() ? encryptor->decrypt(packet.value())
                                  : common::Result<pylox::QXPacket>(packet.error());
  if (!opened.ok() || opened.value().payload.size() != unitSize) {
    state.SkipWithError("the last datagram sent does not open to a message of its size");
    return;
  }
  state.counters["allocs_per_send"] =
      static_cast<double>(allocations) / static_cast<double>(requested - timed);
  state.SetItemsProcessed(timed);
}

// The baseline of transportSend: each unit sealed with bare EVP into a new datagram behind its
// headers and written with one sendto, as the Transport's socket writes, `burst` at a time.
void bareSealSend(benchmark::State& state, std::size_t unitSize, std::size_t burst) {
  LoopbackSocket station;
  LoopbackSocket drone;
  if (!station.ok() || !drone.ok()) {
    state.SkipWithError("no loopback sockets");
    return;
  }
  const pylox::QXPacket packet = fromStation(dataUnit(1, unitSize));
  const auto aad = pylox::packetAad(packet);
  const std::size_t size =
      pylox::kDatagramHeaderSize + pylox::kGcmNonceSize + unitSize + pylox::kGcmTagSize;
  Bytes headers(pylox::kDatagramHeaderSize);
  pylox::writeDatagramHeaders(packet, headers);
  BareEvp evp(32, true);
  std::array<std::uint8_t, pylox::kGcmNonceSize> nonce{};
  std::uint64_t counter = 0;
  std::int64_t sent = 0;
  std::int64_t arrived = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (std::size_t i = 0; i < burst; ++i) {
      ++counter;
      std::copy_n(reinterpret_cast<const std::uint8_t*>(&counter), sizeof(counter), nonce.begin());
      Bytes datagram(size);
      std::copy(headers.begin(), headers.end(), datagram.begin());
      std::copy(nonce.begin(), nonce.end(), datagram.begin() + pylox::kDatagramHeaderSize);
      if (!evp.sealInto(
              nonce, aad, packet.payload.span(),
              std::span(datagram).subspan(pylox::kDatagramHeaderSize + pylox::kGcmNonceSize)) ||
          !station.sendTo(datagram, drone.port())) {
        state.SkipWithError("bare seal or send failed");
        return;
      }
      ++sent;
    }
    state.SetIterationTime(secondsSince(start));
    arrived += static_cast<std::int64_t>(drone.drain());
  }
  if (accountedFor(state, "the drone received", arrived, sent, drone.port())) {
    state.SetItemsProcessed(sent);
  }
}

constexpr std::array<std::size_t, 3> kUnitSizes = {64, 256, 1200};

// The socket runs: a burst of 64, with the goal, and one datagram per turn of the loop.
struct Burst {
  const char* name;
  std::size_t size;
};
constexpr std::array<Burst, 2> kBursts = {Burst{"burst64", kBurst}, Burst{"one", 1}};

// The name a socket run is registered under, or (`reported`) the one its figures carry: timed by
// hand, so that writing a burst and reading what was sent are left out.
std::string socketRun(const char* path, std::size_t unitSize, const Burst& burst,
                      bool reported = true) {
  return std::string(path) + "/" + std::to_string(unitSize) + "/" + burst.name +
         (reported ? "/manual_time" : "");
}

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
    for (const Burst& burst : kBursts) {
      benchmark::RegisterBenchmark(socketRun("bare_recv_open", size, burst, false).c_str(),
                                   bareReceiveOpen, size, burst.size)
          ->UseManualTime();
      benchmark::RegisterBenchmark(socketRun("receive", size, burst, false).c_str(),
                                   transportReceive, size, burst.size)
          ->UseManualTime();
      benchmark::RegisterBenchmark(socketRun("bare_seal_send", size, burst, false).c_str(),
                                   bareSealSend, size, burst.size)
          ->UseManualTime();
      benchmark::RegisterBenchmark(socketRun("send", size, burst, false).c_str(), transportSend,
                                   size, burst.size)
          ->UseManualTime();
    }
  }
}

// A burst run's throughput over its baseline's, each iteration a burst of both, checked against
// the goal.
void checkBurstRatio(const bench::RatioReporter& runs, const std::string& label,
                     const std::string& path, const std::string& bare) {
  const auto value = runs.ratio(path, bare, true);
  std::string note;
  if (const auto time = runs.time(path); time && *time > 0) {
    note = "(" + std::to_string(static_cast<long long>(kBurst * 1e9 / *time)) + " per second)";
  }
  runs.goals().check(label, value, bench::Bound::atLeast, kBurstGoal, "", note);
}

// One datagram per turn of the Qt loop: its throughput over that of an empty turn followed by the
// bare socket and cipher on the same bytes.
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

// Each path's throughput as a share of its bare baseline's on the same bytes (1 = as fast).
void printRatios(const bench::RatioReporter& runs) {
  std::printf(
      "\nthe Transport from its socket / bare EVP AES-256-GCM with the same socket calls "
      "(bursts of %zu):\n",
      kBurst);
  const Burst& burst = kBursts[0];
  for (const std::size_t size : kUnitSizes) {
    const std::string suffix = "/" + std::to_string(size);
    checkBurstRatio(runs, "receive" + suffix + " vs recvmmsg + open",
                    socketRun("receive", size, burst), socketRun("bare_recv_open", size, burst));
    checkBurstRatio(runs, "send" + suffix + " vs seal + sendto", socketRun("send", size, burst),
                    socketRun("bare_seal_send", size, burst));
  }
  if (const auto turn = runs.time(kEmptyTurn)) {
    std::printf(
        "\none per Qt turn / an empty Qt turn (%.2f us) + the bare socket and EVP of the same "
        "bytes:\n",
        *turn / 1000.0);
  }
  const Burst& one = kBursts[1];
  for (const std::size_t size : kUnitSizes) {
    const std::string suffix = "/" + std::to_string(size);
    printPerTurnRatio(runs, "receive" + suffix + " vs turn + recvmmsg + open",
                      socketRun("receive", size, one), socketRun("bare_recv_open", size, one));
    printPerTurnRatio(runs, "send" + suffix + " vs turn + seal + sendto",
                      socketRun("send", size, one), socketRun("bare_seal_send", size, one));
  }
  std::printf("\na loopback sendto of the datagram / bare EVP seal:\n");
  for (const std::size_t size : kUnitSizes) {
    const std::string suffix = "/" + std::to_string(size);
    runs.printRatio("sendto" + suffix + " vs seal", "bare_sendto" + suffix,
                    "bare_evp_seal" + suffix);
  }
  std::printf("\nheap allocations per datagram received and per message sent:\n");
  for (const std::size_t size : kUnitSizes) {
    for (const Burst& each : kBursts) {
      for (const auto& [path, key] :
           {std::pair{"receive", "allocs_per_datagram"}, std::pair{"send", "allocs_per_send"}}) {
        const std::string name = socketRun(path, size, each);
        if (const auto allocations = runs.counter(name, key)) {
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
