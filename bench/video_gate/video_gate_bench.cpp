// The started gate's handling of 1,400-byte video datagrams (open, header, rings, the
// acknowledgement built and sent over loopback, frame completion and delivery to a listener of
// the stream on the Qt event loop), against bare AES-GCM open of the same datagrams in the same
// run. Every datagram must be acknowledged and every frame delivered. The heap allocations made
// per datagram are reported as a counter, with their goal of at most 2.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "common/node/node_address.h"
#include "common/testing/allocation_counter.h"
#include "lumvane/video_gate/camera_state.h"
#include "lumvane/video_gate/tests/support/datagram_sealer.h"
#include "lumvane/video_gate/tests/support/fragment_sender.h"
#include "lumvane/video_gate/video_gate_service.h"
#include "pylox_transport/src/aes_cipher.h"
#include "pylox_transport/src/udp/datagram_socket.h"

namespace {

namespace vt = lumvane::video_gate::testing;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kNode = 0x0A000002;
constexpr std::size_t kDatagramSize = 1400;
// Datagram overhead: 5-byte header, nonce, fragment header and tag.
constexpr std::size_t kFragmentData = kDatagramSize - 17 - 32 - 16;
constexpr int kFragmentsPerFrame = 20;
constexpr int kFrames = 800;
const Bytes kKey(16, 0x42);
constexpr double kAllocationsGoal = 2;

// Frames of one VideoData each, cut into exactly 1,400-byte datagrams.
const std::vector<Bytes>& datagrams() {
  static const std::vector<Bytes> all = [] {
    auto sealer = vt::DatagramSealer::fromKey(kKey, kNode, 0).value();
    vt::FragmentSender sender(kFragmentData);
    korvesta::VideoData picture;
    picture.videoFormat = korvesta::VideoFormat::kH264;
    // 5 + 38 + 4 bytes of framing and fixed fields around the payload.
    picture.payload = Bytes(kFragmentData * kFragmentsPerFrame - 43, 0x5A);
    std::vector<Bytes> out;
    for (int frame = 0; frame < kFrames; ++frame) {
      picture.timestamp = frame * 33'333;
      for (const auto& f : sender.cutFrame(vt::frameMessage(picture), picture.timestamp)) {
        out.push_back(sealer.seal(f));
      }
    }
    return out;
  }();
  return all;
}

void finish(benchmark::State& state, std::size_t counted) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kDatagramSize));
  state.counters["allocs/datagram"] =
      benchmark::Counter(static_cast<double>(counted) /
                         static_cast<double>(std::max<std::int64_t>(1, state.iterations())));
}

void bareOpen(benchmark::State& state) {
  const auto cipher = pylox::AesGcmCipher::fromKey(kKey).value();
  const auto& all = datagrams();
  Bytes plaintext(kDatagramSize);
  std::size_t next = 0;
  std::int64_t refused = 0;
  const common::AllocationCounter allocations;
  for (auto _ : state) {
    const std::span<const std::uint8_t> datagram = all[next];
    next = (next + 1) % all.size();
    const auto sealed = datagram.subspan(17);
    auto error = cipher->openInto(sealed, datagram.subspan(5, 12), datagram.first(5),
                                  std::span(plaintext).first(sealed.size() - 16));
    refused += error ? 1 : 0;
    benchmark::DoNotOptimize(error);
  }
  finish(state, allocations.count());
  if (refused != 0) {
    state.SkipWithError((std::to_string(refused) + " datagrams did not open").c_str());
  }
}

// Where the gate's acknowledgements go: a non-blocking loopback socket that counts them.
class AckCounter {
 public:
  AckCounter() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(local);
    const int room = 1 << 22;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof(room));
    ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
  }
  ~AckCounter() { ::close(fd_); }
  AckCounter(const AckCounter&) = delete;
  AckCounter& operator=(const AckCounter&) = delete;

  // Reads every acknowledgement waiting; the total so far.
  std::int64_t drain() {
    std::array<std::uint8_t, 2048> buffer{};
    while (::recv(fd_, buffer.data(), buffer.size(), 0) > 0) {
      ++received_;
    }
    return received_;
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
  std::int64_t received_ = 0;
};

// The gate on loopback only, on a port of the system's choice.
common::Result<std::unique_ptr<pylox::DatagramSocket>> loopbackSocket(const std::string&, int port,
                                                                      bool broadcast) {
  return pylox::bindUdpSocket("127.0.0.1", port, broadcast);
}

void gate(benchmark::State& state) {
  lumvane::video_gate::CameraStateNotifier camera;
  lumvane::video_gate::VideoGateService service(camera, loopbackSocket);
  lumvane::video_gate::VideoGateConfig config;
  config.videoGatePort = 0;
  auto started = service.start(config);
  while (!started.done()) {
    QCoreApplication::processEvents();
  }
  if (started.result() != nullptr || !service.isStarted()) {
    state.SkipWithError("the gate did not start");
    return;
  }
  AckCounter acks;
  const auto& all = datagrams();
  std::int64_t frames = 0;
  common::Subscription listener;
  const auto reRegister = [&] {
    service.removeStream(common::NodeAddress(kNode), 0);
    if (service.addStream(common::NodeAddress(kNode), 0, kKey) != nullptr) {
      std::abort();
    }
    listener = service.getVideoStream(common::NodeAddress(kNode), 0)
                   ->listen([&frames](const korvesta::VideoData&) { ++frames; });
  };
  reRegister();
  std::size_t next = 0;
  std::size_t excluded = 0;
  std::int64_t handled = 0;
  const common::AllocationCounter allocations;
  for (auto _ : state) {
    if (next == all.size()) {
      // The datagrams start over at sequence 0, which a fresh stream takes again.
      state.PauseTiming();
      const std::size_t pausedAt = allocations.count();
      reRegister();
      next = 0;
      excluded += allocations.count() - pausedAt;
      state.ResumeTiming();
    }
    if (service.handleDatagram(all[next++], "127.0.0.1", acks.port()) != nullptr) {
      state.SkipWithError("a datagram was refused");
      break;
    }
    ++handled;
    if (next % kFragmentsPerFrame == 0) {
      // The completed frame reaches the listener on the loop's next turn.
      QCoreApplication::sendPostedEvents();
      state.PauseTiming();
      const std::size_t pausedAt = allocations.count();
      acks.drain();
      excluded += allocations.count() - pausedAt;
      state.ResumeTiming();
    }
  }
  finish(state, allocations.count() - excluded);
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
  const std::int64_t acknowledged = acks.drain();
  if (acknowledged != handled || frames != handled / kFragmentsPerFrame) {
    state.SkipWithError(("acknowledged " + std::to_string(acknowledged) + " and delivered " +
                         std::to_string(frames) + " frames of " + std::to_string(handled) +
                         " datagrams")
                            .c_str());
  }
  service.stop();
}

BENCHMARK(bareOpen)->Name("bare_open/1400");
BENCHMARK(gate)->Name("gate/1400");

// The gate's time as a multiple of bare open, and its allocations.
void printRatio(const bench::RatioReporter& runs) {
  const auto bare = runs.time("bare_open/1400");
  const auto full = runs.time("gate/1400");
  if (bare && full && *bare > 0 && *full > 0) {
    std::printf("\ngate / bare open: %.2fx (%.0f datagrams/s, %.1f MiB/s)\n", *full / *bare,
                1e9 / *full, 1e9 / *full * kDatagramSize / (1024.0 * 1024.0));
  }
  runs.goals().check("heap allocations per datagram", runs.counter("gate/1400", "allocs/datagram"),
                     bench::Bound::atMost, kAllocationsGoal);
}

}  // namespace

int main(int argc, char** argv) {
  const QCoreApplication app(argc, argv);
  return bench::runBenchmarks(argc, argv, printRatio);
}
