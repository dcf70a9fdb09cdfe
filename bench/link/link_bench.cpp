// The link over real loopback sockets: a station request answered by the simulated drone (round
// trip) and sealed data datagrams through the station's router, Transport and Guarantor (receive
// path), each against a bare recvfrom+sendto of the same datagram sizes in the same run.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "common/async/task.h"
#include "common/testing/allocation_counter.h"
#include "pylox_transport/src/transport.h"
#include "pylox_transport/src/udp/udp_router.h"
#include "tools/simdrone/sealer.h"
#include "tools/simdrone/sim_drone.h"
#include "tools/simdrone/wire.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Node addresses written into the packets. The sockets themselves use loopback and ports picked by
// the system.
constexpr std::uint32_t kStation = 0x0A000001;
constexpr std::uint32_t kDrone = 0x0A000002;
// The station's cipher, the simulated drone and the sealer all take this key; they must agree or
// nothing sealed by one end opens at the other.
constexpr const char* kKey = "000102030405060708090A0B0C0D0E0F";
// Datagrams sent before the receiver starts to read. A whole batch has to fit in the socket's
// receive buffer, because UDP drops what does not fit.
constexpr int kBatch = 64;
// A request and its acknowledgement on the wire: headers, nonce, unit, five-byte body, tag.
constexpr std::size_t kRequestDatagramSize = 15 + 12 + 10 + 5 + 16;

// A request with fixed content, so each round trip carries the same number of bytes. If the length
// of the serialized form changes, kRequestDatagramSize must change with it, or the bare echo no
// longer moves datagrams of the same size.
class RawMessage final : public common::ProtocolMessage {
 public:
  explicit RawMessage(std::uint8_t id) : id_(id) {}
  [[nodiscard]] common::Result<Bytes> serialize() const override {
    return Bytes{id_, 5, 0, 0, 0, 3, 1, 0, 0, 0};
  }

 private:
  std::uint8_t id_;
};

// Runs the loop until `done` or one second, whichever comes first.
bool spinUntil(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  // The condition is tested before the clock, so one that already holds returns true without
  // running the loop, and one met during the last pass still counts.
  while (!done()) {
    if (clock.elapsed() > 1000) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  }
  return true;
}

// A blocking loopback socket bound to a free port.
class RawSocket {
 public:
  RawSocket() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    // The zeroed port asks the system for a free one; getsockname then overwrites the struct with
    // the port really bound, which is kept in host byte order.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(local);
    ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
  }
  ~RawSocket() { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  void sendTo(const Bytes& datagram, std::uint16_t port) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof(to));
  }
  // The sender's port.
  std::uint16_t receive(Bytes& buffer) const {
    // Blocks until a datagram arrives. The buffer keeps its size and the datagram's length is not
    // reported, so the caller provides a buffer at least as large as what was sent.
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    return ntohs(from.sin_port);
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// The station's router and Transport to the drone, bound to a free loopback port.
struct Station {
  Station() {
    // Port 0 picks a free port, which the benchmarks read back through localPort(). Starting is
    // asynchronous, so the loop is run before the Transport is built on the router.
    auto started = router.start({"127.0.0.1", 0});
    spinUntil([&] { return started.done(); });
    transport = std::make_unique<pylox::Transport>(
        std::make_shared<const pylox::QXPacketEncryptor>(
            pylox::AesGcmCipher::fromHexKey(kKey).value()),
        std::make_unique<pylox::Guarantor>(), common::NodeAddress(kStation),
        common::NodeAddress(kDrone), router);
    // The callback holds a pointer to this object, so the station has to stay where it was built
    // while subscribed.
    data = transport->guarantor().dataStream().listen(
        [this](const common::MessageInfo&) { ++received; });
  }
  ~Station() {
    // The Transport was built on the router, so it is disposed of first.
    transport->dispose();
    router.dispose();
  }

  // Members are destroyed in reverse order: the subscription goes before the Transport, and the
  // Transport before the router it was given.
  pylox::UDPRouter router;
  std::unique_ptr<pylox::Transport> transport;
  std::int64_t received = 0;
  common::Subscription data;
};

void roundTripStation(benchmark::State& state) {
  Station station;
  simdrone::SimDroneConfig config{kDrone, kStation, kKey};
  // The station must be up before the drone starts, because its port is known only then.
  config.stationPort = station.router.localPort();
  auto drone = simdrone::SimDrone::start(config).value();
  // The answer has a five-byte body like the request's, so both directions carry datagrams of the
  // same size.
  drone->setResponder(37, [](const simdrone::Frame&, const simdrone::SimDrone::Reply& reply) {
    reply({46, {0, 0, 0, 0, 0}});
  });
  // The Transport is given no port for the drone, so the drone speaks first and the request waits
  // until the station has an endpoint for it.
  drone->sendData({2, {1}});
  if (!spinUntil([&] { return !station.transport->endpoints().empty(); })) {
    state.SkipWithError("the drone was not heard");
    return;
  }
  for (auto _ : state) {
    auto request = station.transport->sendRequest(RawMessage(37));
    // The result is read only once the request is done; a timeout short-circuits past it.
    if (!spinUntil([&] { return request.done(); }) || !request.result().ok()) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void roundTripBareEcho(benchmark::State& state) {
  const RawSocket client;
  const RawSocket echo;
  const Bytes request(kRequestDatagramSize, 7);
  Bytes buffer(2048);
  for (auto _ : state) {
    // One thread can play both ends because loopback queues the datagram until it is read. Each
    // receive must follow its send, or it would block for good.
    client.sendTo(request, echo.port());
    const std::uint16_t from = echo.receive(buffer);
    echo.sendTo(request, from);
    client.receive(buffer);
  }
  state.SetItemsProcessed(state.iterations());
}

// Sealed data datagrams of `body` bytes from the drone, numbered on from `seq`.
std::vector<Bytes> sealedBatch(const simdrone::Sealer& sealer, std::uint32_t& seq,
                               std::size_t body) {
  std::vector<Bytes> batch;
  batch.reserve(kBatch);
  // The sequence number is raised before use and carried across batches by the caller: from 0, the
  // first batch is numbered 1 to 64 and the next 65 to 128.
  for (int i = 0; i < kBatch; ++i) {
    simdrone::Packet packet{kDrone, kStation, simdrone::kLinkProto, 0, true, {}};
    // The header is fixed before sealing because aadOf derives the authenticated data from the
    // packet; changing a covered field afterwards would make the tag fail.
    packet.payload =
        sealer
            .seal(simdrone::aadOf(packet),
                  simdrone::encodeUnit(++seq, simdrone::UnitClass::data, {2, Bytes(body, 0x5A)}))
            .value();
    batch.push_back(simdrone::encodeDatagram(packet));
  }
  return batch;
}

void receivePathStation(benchmark::State& state) {
  const auto body = static_cast<std::size_t>(state.range(0));
  Station station;
  const RawSocket sender;
  const auto sealer = simdrone::Sealer::fromHexKey(kKey).value();
  std::uint32_t seq = 0;
  std::size_t allocations = 0;
  for (auto _ : state) {
    // Sealing is the drone's work, so it is kept out of the time and, as the counter starts later,
    // out of the allocations.
    state.PauseTiming();
    const auto batch = sealedBatch(sealer, seq, body);
    const std::int64_t target = station.received + kBatch;
    state.ResumeTiming();
    // Counts the sends too: a bare sendto allocates nothing.
    const common::AllocationCounter counter;
    for (const Bytes& datagram : batch) {
      sender.sendTo(datagram, station.router.localPort());
    }
    if (!spinUntil([&] { return station.received >= target; })) {
      state.SkipWithError("datagrams went missing");
      break;
    }
    allocations += counter.count();
  }
  // The wait in the loop accepts a count above its target; this check needs equality, so a
  // datagram delivered twice is caught too.
  if (station.received != state.iterations() * kBatch) {
    state.SkipWithError("the station received a different count than was sent");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["allocs_per_datagram"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations() * kBatch);
}

void receivePathBare(benchmark::State& state) {
  // The body plus headers, nonce, unit and tag, 53 bytes in all: a body of 256 gives a datagram of
  // 309.
  const auto size = static_cast<std::size_t>(state.range(0)) + 15 + 12 + 10 + 16;
  const RawSocket sender;
  const RawSocket receiver;
  const Bytes datagram(size, 7);
  Bytes buffer(65536);
  for (auto _ : state) {
    // The whole batch is queued before the first read, the same pattern as the station's run.
    for (int i = 0; i < kBatch; ++i) {
      sender.sendTo(datagram, receiver.port());
    }
    for (int i = 0; i < kBatch; ++i) {
      receiver.receive(buffer);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

double rateOf(const benchmark::BenchmarkReporter::Run& run) {
  // The library adds this counter for runs that call SetItemsProcessed; a run without it counts as
  // rate 0, which printRatios leaves out.
  const auto items = run.counters.find("items_per_second");
  return items == run.counters.end() ? 0.0 : items->second.value;
}

// The rates, and each station path as a multiple of its bare baseline.
void printRatios(const bench::RatioReporter& runs) {
  std::printf("\nstation path / bare recvfrom+sendto of the same sizes:\n");
  for (const auto& [name, run] : runs.runs()) {
    const auto at = name.find("/station");
    if (at == std::string::npos) {
      continue;
    }
    // Swaps the eight characters of "/station" for "/bare" and keeps the rest:
    // receive_path/station/256/real_time is paired with receive_path/bare/256/real_time.
    const auto bare = runs.runs().find(name.substr(0, at) + "/bare" + name.substr(at + 8));
    const double rate = rateOf(run);
    if (bare != runs.runs().end() && rate > 0) {
      std::printf("  %-28s %10.0f per second, %6.2f of bare's throughput\n", name.c_str(), rate,
                  rate / rateOf(bare->second));
    }
  }
  std::printf("\nheap allocations per datagram received by the station:\n");
  // These sizes must match the arguments registered in main, and the suffix comes from
  // UseRealTime; a name that matches no run is skipped.
  for (const char* size : {"16", "256", "1200"}) {
    const std::string name = std::string("receive_path/station/") + size + "/real_time";
    if (const auto allocations = runs.counter(name, "allocs_per_datagram")) {
      std::printf("  %-28s %8.2f\n", name.c_str(), *allocations);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Must exist before a benchmark runs, since spinUntil processes the application's events.
  const QCoreApplication app(argc, argv);
  // Real time, because waiting on the sockets and the other end is part of what is measured. Names
  // need the /station and /bare pairing that printRatios looks for.
  benchmark::RegisterBenchmark("round_trip/station", roundTripStation)->UseRealTime();
  benchmark::RegisterBenchmark("round_trip/bare", roundTripBareEcho)->UseRealTime();
  for (const auto& name : {std::string("receive_path/station"), std::string("receive_path/bare")}) {
    benchmark::RegisterBenchmark(name.c_str(),
                                 name.ends_with("station") ? receivePathStation : receivePathBare)
        ->Arg(16)
        ->Arg(256)
        ->Arg(1200)
        ->UseRealTime();
  }
  return bench::runBenchmarks(argc, argv, printRatios);
}
