// Decoding the telemetry messages from received frames: messages per second and heap allocations
// per decode, next to a plain copy of the same bytes; each into a new message and into one the
// caller holds. Every decode must succeed and give back the
// sample that was encoded.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "common/message/message_info.h"
#include "common/testing/allocation_counter.h"
#include "korvesta/proto/manet/manet_protocol.h"
#include "korvesta/types/manet/camera.h"
#include "korvesta/types/manet/telemetry.h"
#include "zaddle/zaddle_protocol_message.h"

namespace {

using korvesta::GimbalCameraStatus;
using korvesta::TelemetryStats;
using korvesta::VehiclePosition;
using korvesta::VehicleStatus;

template <typename M>
M sample();

template <>
VehiclePosition sample() {
  VehiclePosition m;
  m.time = 1700000000000000;
  m.lat = 523456789;
  m.lon = 134567890;
  m.altEl = 120000;
  m.velNed = {100, -200, 5};
  m.attQNed = {32767, 0, 0, 0};
  m.homeLla.lat = 523456000;
  return m;
}

template <>
VehicleStatus sample() {
  VehicleStatus m;
  m.batV = 24000;
  m.motorsThrottle = {40, 41, 42, 43};
  return m;
}

template <>
GimbalCameraStatus sample() {
  GimbalCameraStatus m;
  m.zoom = 100;
  m.trackVec = {0.1, 0.2, 0.3};
  return m;
}

template <>
TelemetryStats sample() {
  TelemetryStats m;
  m.packetsReceived = 1000;
  return m;
}

template <typename M>
common::SharedBytes frameOf() {
  auto frame = zaddle::ZaddleProtocolMessage::of(M::kMessageId, sample<M>()).serialize();
  return common::SharedBytes(std::move(frame).value());
}

void reportPerDecode(benchmark::State& state, const common::AllocationCounter& allocations) {
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_decode"] = benchmark::Counter(static_cast<double>(allocations.count()),
                                                           benchmark::Counter::kAvgIterations);
}

// The floor: copying the frame's bytes once.
template <typename M>
void BM_MemcpyBaseline(benchmark::State& state) {
  const auto frame = frameOf<M>();
  std::vector<std::uint8_t> target(frame.size());
  const common::AllocationCounter allocations;
  for (auto _ : state) {
    std::memcpy(target.data(), frame.data(), frame.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  reportPerDecode(state, allocations);
}

// The frame is cut without copying and decoded by its class.
template <typename M>
void BM_DecodeTyped(benchmark::State& state) {
  const auto frame = frameOf<M>();
  const common::AllocationCounter allocations;
  for (auto _ : state) {
    const auto parsed = common::MessageInfoParser::parse(frame);
    auto decoded = M::deserialize(parsed.info->payload());
    if (!decoded.message) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(decoded);
  }
  reportPerDecode(state, allocations);
  // Encoding the decoded message again gives the received bytes back.
  const auto parsed = common::MessageInfoParser::parse(frame);
  const auto payload = parsed.info->payload();
  const auto decoded = M::deserialize(payload);
  std::vector<std::uint8_t> again(payload.size());
  if (!decoded.message || decoded.message->serialize(again) ||
      !std::equal(again.begin(), again.end(), payload.begin(), payload.end())) {
    state.SkipWithError("decoded a different message");
  }
}

// As the drone connection does it: by id through the protocol table, into a shared message.
template <typename M>
void BM_DecodeThroughProtocol(benchmark::State& state) {
  const auto frame = frameOf<M>();
  const common::AllocationCounter allocations;
  for (auto _ : state) {
    const auto parsed = common::MessageInfoParser::parse(frame);
    auto decoded = korvesta::ManetProtocol::decoderFor(parsed.info->id())(parsed.info->payload());
    if (!decoded.message) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(decoded);
  }
  reportPerDecode(state, allocations);
}

// Whether `message` encodes to the payload of `frame` again.
bool encodesTo(const zaddle::Serializable& message, const common::SharedBytes& frame) {
  const auto payload = common::MessageInfoParser::view(frame.span()).payload;
  std::vector<std::uint8_t> again(payload.size());
  return !message.serialize(again) &&
         std::equal(again.begin(), again.end(), payload.begin(), payload.end());
}

// The frame viewed without a share in its bytes and decoded into a message the caller holds.
template <typename M>
void BM_DecodeTypedInto(benchmark::State& state) {
  const auto frame = frameOf<M>();
  M held;
  const common::AllocationCounter allocations;
  for (auto _ : state) {
    const auto cut = common::MessageInfoParser::view(frame.span());
    const auto status = M::deserializeInto(cut.payload, held);
    if (status.error) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(held);
    benchmark::ClobberMemory();
  }
  reportPerDecode(state, allocations);
  if (!encodesTo(held, frame)) {
    state.SkipWithError("decoded a different message");
  }
}

// By id through the protocol table into the table's reused message of that id.
template <typename M>
void BM_DecodeThroughProtocolInto(benchmark::State& state) {
  const auto frame = frameOf<M>();
  korvesta::ManetProtocol::Messages held;
  const common::AllocationCounter allocations;
  for (auto _ : state) {
    const auto cut = common::MessageInfoParser::view(frame.span());
    const auto status = korvesta::ManetProtocol::decodeInto(cut.id, cut.payload, held);
    if (status.error) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(held.of(cut.id));
    benchmark::ClobberMemory();
  }
  reportPerDecode(state, allocations);
  const auto* decoded = held.of(M::kMessageId);
  if (decoded == nullptr || !encodesTo(*decoded, frame)) {
    state.SkipWithError("decoded a different message");
  }
}

BENCHMARK_TEMPLATE(BM_MemcpyBaseline, VehiclePosition);
BENCHMARK_TEMPLATE(BM_DecodeTyped, VehiclePosition);
BENCHMARK_TEMPLATE(BM_DecodeThroughProtocol, VehiclePosition);
BENCHMARK_TEMPLATE(BM_DecodeTypedInto, VehiclePosition);
BENCHMARK_TEMPLATE(BM_DecodeThroughProtocolInto, VehiclePosition);
BENCHMARK_TEMPLATE(BM_MemcpyBaseline, VehicleStatus);
BENCHMARK_TEMPLATE(BM_DecodeTyped, VehicleStatus);
BENCHMARK_TEMPLATE(BM_DecodeThroughProtocol, VehicleStatus);
BENCHMARK_TEMPLATE(BM_DecodeTypedInto, VehicleStatus);
BENCHMARK_TEMPLATE(BM_DecodeThroughProtocolInto, VehicleStatus);
BENCHMARK_TEMPLATE(BM_MemcpyBaseline, GimbalCameraStatus);
BENCHMARK_TEMPLATE(BM_DecodeTyped, GimbalCameraStatus);
BENCHMARK_TEMPLATE(BM_DecodeThroughProtocol, GimbalCameraStatus);
BENCHMARK_TEMPLATE(BM_DecodeTypedInto, GimbalCameraStatus);
BENCHMARK_TEMPLATE(BM_DecodeThroughProtocolInto, GimbalCameraStatus);
BENCHMARK_TEMPLATE(BM_MemcpyBaseline, TelemetryStats);
BENCHMARK_TEMPLATE(BM_DecodeTyped, TelemetryStats);
BENCHMARK_TEMPLATE(BM_DecodeThroughProtocol, TelemetryStats);
BENCHMARK_TEMPLATE(BM_DecodeTypedInto, TelemetryStats);
BENCHMARK_TEMPLATE(BM_DecodeThroughProtocolInto, TelemetryStats);

// Each decode's time as a multiple of copying the same bytes (goal: 3x direct, 4x by table).
void printRatios(const bench::RatioReporter& runs) {
  std::printf("\ndecode time / memcpy of the same bytes:\n");
  for (const char* name :
       {"VehiclePosition", "VehicleStatus", "GimbalCameraStatus", "TelemetryStats"}) {
    const std::string baseline = std::string("BM_MemcpyBaseline<") + name + ">";
    runs.printRatio(std::string(name) + " direct", std::string("BM_DecodeTyped<") + name + ">",
                    baseline);
    runs.printRatio(std::string(name) + " by table",
                    std::string("BM_DecodeThroughProtocol<") + name + ">", baseline);
    runs.printRatio(std::string(name) + " direct, held",
                    std::string("BM_DecodeTypedInto<") + name + ">", baseline);
    runs.printRatio(std::string(name) + " by table, held",
                    std::string("BM_DecodeThroughProtocolInto<") + name + ">", baseline);
  }
}

}  // namespace

int main(int argc, char** argv) { return bench::runBenchmarks(argc, argv, printRatios); }
