// The gate's handling of 1,400-byte video datagrams (open, header, rings, frame completion and
// delivery), against bare AES-GCM open of the same datagrams in the same run. The heap
// allocations made per datagram are reported as a counter.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "common/node/node_address.h"
#include "common/testing/allocation_counter.h"
#include "lumvane/video_gate/camera_state.h"
#include "lumvane/video_gate/tests/support/datagram_sealer.h"
#include "lumvane/video_gate/tests/support/fragment_sender.h"
#include "lumvane/video_gate/video_gate_service.h"
#include "pylox_transport/src/aes_cipher.h"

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
  const common::AllocationCounter allocations;
  for (auto _ : state) {
    const std::span<const std::uint8_t> datagram = all[next];
    next = (next + 1) % all.size();
    const auto sealed = datagram.subspan(17);
    auto error = cipher->openInto(sealed, datagram.subspan(5, 12), datagram.first(5),
                                  std::span(plaintext).first(sealed.size() - 16));
    benchmark::DoNotOptimize(error);
  }
  finish(state, allocations.count());
}

void gate(benchmark::State& state) {
  lumvane::video_gate::CameraStateNotifier camera;
  lumvane::video_gate::VideoGateService service(camera);
  const auto& all = datagrams();
  const auto reRegister = [&] {
    service.removeStream(common::NodeAddress(kNode), 0);
    if (service.addStream(common::NodeAddress(kNode), 0, kKey) != nullptr) {
      std::abort();
    }
  };
  reRegister();
  std::size_t next = 0;
  std::size_t excluded = 0;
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
    if (service.handleDatagram(all[next++], "127.0.0.1", 5000) != nullptr) {
      state.SkipWithError("a datagram was refused");
      break;
    }
  }
  finish(state, allocations.count() - excluded);
}

BENCHMARK(bareOpen)->Name("bare_open/1400");
BENCHMARK(gate)->Name("gate/1400");

// The gate's time as a multiple of bare open.
void printRatio(const bench::RatioReporter& runs) {
  const auto bare = runs.time("bare_open/1400");
  const auto full = runs.time("gate/1400");
  if (bare && full && *bare > 0 && *full > 0) {
    std::printf("\ngate / bare open: %.2fx (%.0f datagrams/s, %.1f MiB/s)\n", *full / *bare,
                1e9 / *full, 1e9 / *full * kDatagramSize / (1024.0 * 1024.0));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter(printRatio);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
