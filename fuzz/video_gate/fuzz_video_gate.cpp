// Datagrams from anywhere into a gate with one registered stream. An input is a run of records
// (u8 control, u16 length, bytes): control bit 0 seals the bytes under the stream's key first, so
// that headers and reassembly are reached and not only the cipher; bits 1 and 2 pick one of three
// senders; bit 3 lets a second of virtual time pass before the datagram, so that a sender can fall
// silent; bit 4 sends the last sealed datagram again, byte for byte, in place of the bytes, as a
// network duplicate or a replay. A datagram that was not sealed must leave the stream's counters
// as they were; a copy may count itself and change nothing else.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "common/async/fake_scheduler.h"
#include "common/logger/logger.h"
#include "common/node/node_address.h"
#include "lumvane/video_gate/camera_state.h"
#include "lumvane/video_gate/tests/support/datagram_sealer.h"
#include "lumvane/video_gate/video_gate_service.h"

namespace {

using lumvane::video_gate::VideoGateService;

constexpr std::uint32_t kNode = 0x0A000002;
const std::vector<std::uint8_t> kKey(16, 0x42);

struct Sender {
  const char* address;
  std::uint16_t port;
};
constexpr Sender kSenders[] = {{"127.0.0.1", 5000}, {"127.0.0.2", 5000}, {"127.0.0.1", 5001}};

bool sameCounters(const lumvane::video_gate::VideoStreamStats& a,
                  const lumvane::video_gate::VideoStreamStats& b) {
  return a.minRoundtrip == b.minRoundtrip && a.maxRoundtrip == b.maxRoundtrip &&
         a.bitrate == b.bitrate && a.retransmits == b.retransmits && a.lostFrames == b.lostFrames &&
         a.duplicates == b.duplicates && a.replays == b.replays;
}

// One gate for the process: its stream's 4096 slots cost more to make than most inputs do to run.
// Virtual time keeps the outcome of an input independent of how fast it runs.
struct Harness {
  Harness() {
    common::initLogger("");
    common::setLoggerLevel(common::LogLevel::severe);
    if (gate.addStream(common::NodeAddress(kNode), 0, kKey) != nullptr) {
      std::abort();
    }
  }

  common::FakeScheduler scheduler;
  lumvane::video_gate::CameraStateNotifier camera;
  VideoGateService gate{camera};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  VideoGateService& gate = harness.gate;
  gate.resetStreams();
  auto sealer = lumvane::video_gate::testing::DatagramSealer::fromKey(kKey, kNode, 0).value();

  const std::span<const std::uint8_t> input(data, size);
  std::vector<std::uint8_t> lastSealed;
  std::size_t at = 0;
  while (at + 3 <= input.size()) {
    const std::uint8_t control = input[at];
    const std::size_t length = std::min<std::size_t>(
        input[at + 1] | (static_cast<std::size_t>(input[at + 2]) << 8), input.size() - at - 3);
    const auto bytes = input.subspan(at + 3, length);
    at += 3 + length;
    const Sender& sender = kSenders[((control >> 1) & 3) % 3];
    if ((control & 8) != 0) {
      harness.scheduler.advance(std::chrono::seconds(1));
    }

    const auto before = gate.getStreamsStats().at(0);
    const bool again = (control & 16) != 0 && !lastSealed.empty();
    const bool sealed = again || (control & 1) != 0;
    if (!again && sealed) {
      lastSealed = sealer.sealPlaintext(bytes);
    }
    const std::vector<std::uint8_t> datagram =
        sealed ? lastSealed : std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    static_cast<void>(gate.handleDatagram(datagram, sender.address, sender.port));
    const auto after = gate.getStreamsStats().at(0);
    if (!sealed && !sameCounters(before, after)) {
      std::abort();
    }
    // A copy is counted, as a duplicate or a replay, and acts on nothing else.
    auto counted = before;
    counted.duplicates = after.duplicates;
    counted.replays = after.replays;
    const auto copies = (after.duplicates + after.replays) - (before.duplicates + before.replays);
    if (again && (!sameCounters(counted, after) || copies > 1)) {
      std::abort();
    }
  }
  harness.scheduler.runUntilIdle();
  return 0;
}
