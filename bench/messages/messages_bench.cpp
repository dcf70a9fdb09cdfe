// Decoding the telemetry messages from received frames: messages per second and heap allocations
// per decode, next to a plain copy of the same bytes; each into a new message and into one the
// caller holds. Every timed iteration walks a batch of frames with distinct field values, so no
// decode can be hoisted out of the loop and a copy of a few bytes is long enough to measure. Every
// decode must succeed and give back the sample that was encoded.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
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

// Distinct samples, repeated through a batch long enough that the copy of a few bytes per frame
// (a few nanoseconds) adds up to a stable baseline.
constexpr int kSamples = 64;
constexpr int kBatch = 1024;

// The k-th sample of a batch: every field that a decoder loads on its own differs from the other
// samples', within the range of its wire type.
template <typename M>
M sample(int k);

template <>
VehiclePosition sample(int k) {
  VehiclePosition m;
  m.time = 1700000000000000 + k * 20000;
  m.lat = 523456789 + k * 17;
  m.lon = 134567890 - k * 13;
  m.altEl = 120000 + k * 10;
  m.altGnd = 30000 - k * 7;
  m.velNed = {100 + k, -200 - k, 5 + k};
  m.attQNed = {32767 - k, k, -k, 2 * k};
  m.homeLla.lat = 523456000 + k;
  m.homeLla.lon = 134567000 - k;
  m.homeLla.altEl = 95000 + k;
  return m;
}

template <>
VehicleStatus sample(int k) {
  VehicleStatus m;
  m.batV = 24000 - k;
  m.batC = -1500 + k;
  m.batLevel = 90 - k;
  m.gnssSats = k % 24;
  m.flightId = 1000 + k;
  m.motorsThrottle = {40 + k, 41 + k, 42 + k, 43 + k};
  return m;
}

template <>
GimbalCameraStatus sample(int k) {
  GimbalCameraStatus m;
  m.xSp = 0.25 * k;
  m.zoom = 100 + k;
  m.attQNedSp = {32767 - k, k, -k, 2 * k};
  m.trackVec = {0.1 * k, 0.2 * k, 0.3 * k};
  return m;
}

template <>
TelemetryStats sample(int k) {
  TelemetryStats m;
  m.addr = 0x0a000001 + k;
  m.packetsReceived = 1000 + k;
  m.packetsSkipped = k;
  m.packetsLost = 2 * k;
  return m;
}

// kBatch frames of M (the kSamples samples over and over) laid end to end in one buffer, as units
// arrive in a datagram, each frame a view that shares the buffer.
template <typename M>
struct Batch {
  std::vector<common::SharedBytes> frames;
  std::size_t largestFrame = 0;

  Batch() {
    std::vector<std::vector<std::uint8_t>> encoded;
    std::size_t total = 0;
    for (int k = 0; k < kBatch; ++k) {
      auto frame =
          zaddle::ZaddleProtocolMessage::of(M::kMessageId, sample<M>(k % kSamples)).serialize();
      encoded.push_back(std::move(frame).value());
      total += encoded.back().size();
      largestFrame = std::max(largestFrame, encoded.back().size());
    }
    std::vector<std::uint8_t> joined;
    joined.reserve(total);
    for (const auto& frame : encoded) {
      joined.insert(joined.end(), frame.begin(), frame.end());
    }
    const common::SharedBytes all(std::move(joined));
    std::size_t offset = 0;
    for (const auto& frame : encoded) {
      frames.push_back(all.slice(offset, frame.size()));
      offset += frame.size();
    }
  }
};

void reportPerDecode(benchmark::State& state, const common::AllocationCounter& allocations) {
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["allocs_per_decode"] = benchmark::Counter(
      static_cast<double>(allocations.count()) / kBatch, benchmark::Counter::kAvgIterations);
}

// Whether `message` encodes to the payload of `frame` again.
bool encodesTo(const zaddle::Serializable& message, const common::SharedBytes& frame) {
  const auto payload = common::MessageInfoParser::view(frame.span()).payload;
  std::vector<std::uint8_t> again(payload.size());
  return !message.serialize(again) &&
         std::equal(again.begin(), again.end(), payload.begin(), payload.end());
}

// Decodes every frame of the batch again with `decode` (frame -> message or null) and checks
// that each gives back the sample it was encoded from.
template <typename M, typename Decode>
void checkEveryFrame(benchmark::State& state, const Batch<M>& batch, Decode decode) {
  for (const auto& frame : batch.frames) {
    const zaddle::Serializable* decoded = decode(frame);
    if (decoded == nullptr || !encodesTo(*decoded, frame)) {
      state.SkipWithError("decoded a different message");
      return;
    }
  }
}

// The floor: copying each frame's bytes into a buffer the caller holds.
template <typename M>
void BM_MemcpyBaseline(benchmark::State& state) {
  const Batch<M> batch;
  std::vector<std::uint8_t> target(batch.largestFrame);
  const common::AllocationCounter allocations;
  for (auto _ : state) {
    for (const auto& frame : batch.frames) {
      std::memcpy(target.data(), frame.data(), frame.size());
      benchmark::DoNotOptimize(target.data());
      benchmark::ClobberMemory();
    }
  }
  reportPerDecode(state, allocations);
}

// Each frame cut with a share in its bytes and decoded by its class into a new message.
template <typename M>
void BM_DecodeTyped(benchmark::State& state) {
  const Batch<M> batch;
  const common::AllocationCounter allocations;
  for (auto _ : state) {
    for (const auto& frame : batch.frames) {
      const auto parsed = common::MessageInfoParser::parse(frame);
      auto decoded = M::deserialize(parsed.info->payload());
      if (!decoded.message) [[unlikely]] {
        state.SkipWithError("decode failed");
        break;
      }
      benchmark::DoNotOptimize(decoded);
    }
  }
  reportPerDecode(state, allocations);
  std::optional<M> last;
  checkEveryFrame(state, batch, [&](const common::SharedBytes& frame) -> const M* {
    last = M::deserialize(common::MessageInfoParser::parse(frame).info->payload()).message;
    return last ? &*last : nullptr;
  });
}

// As the drone connection once did it: by id through the protocol table, into a shared message.
template <typename M>
void BM_DecodeThroughProtocol(benchmark::State& state) {
  const Batch<M> batch;
  const common::AllocationCounter allocations;
  for (auto _ : state) {
    for (const auto& frame : batch.frames) {
      const auto parsed = common::MessageInfoParser::parse(frame);
      auto decoded = korvesta::ManetProtocol::decoderFor(parsed.info->id())(parsed.info->payload());
      if (!decoded.message) [[unlikely]] {
        state.SkipWithError("decode failed");
        break;
      }
      benchmark::DoNotOptimize(decoded);
    }
  }
  reportPerDecode(state, allocations);
  std::shared_ptr<const zaddle::Serializable> last;
  checkEveryFrame(state, batch, [&](const common::SharedBytes& frame) {
    const auto parsed = common::MessageInfoParser::parse(frame);
    auto decoded = korvesta::ManetProtocol::decoderFor(parsed.info->id())(parsed.info->payload());
    last = decoded.message ? *decoded.message : nullptr;
    return last.get();
  });
}

// Each frame viewed without a share in its bytes and decoded into a message the caller holds.
template <typename M>
void BM_DecodeTypedInto(benchmark::State& state) {
  const Batch<M> batch;
  M held;
  const common::AllocationCounter allocations;
  for (auto _ : state) {
    for (const auto& frame : batch.frames) {
      const auto cut = common::MessageInfoParser::view(frame.span());
      const auto status = M::deserializeInto(cut.payload, held);
      if (status.error) [[unlikely]] {
        state.SkipWithError("decode failed");
        break;
      }
      benchmark::DoNotOptimize(held);
      benchmark::ClobberMemory();
    }
  }
  reportPerDecode(state, allocations);
  checkEveryFrame(state, batch, [&](const common::SharedBytes& frame) -> const M* {
    const auto status =
        M::deserializeInto(common::MessageInfoParser::view(frame.span()).payload, held);
    return status.error ? nullptr : &held;
  });
}

// By id through the protocol table into the table's reused message of that id.
template <typename M>
void BM_DecodeThroughProtocolInto(benchmark::State& state) {
  const Batch<M> batch;
  korvesta::ManetProtocol::Messages held;
  const common::AllocationCounter allocations;
  for (auto _ : state) {
    for (const auto& frame : batch.frames) {
      const auto cut = common::MessageInfoParser::view(frame.span());
      const auto status = korvesta::ManetProtocol::decodeInto(cut.id, cut.payload, held);
      if (status.error) [[unlikely]] {
        state.SkipWithError("decode failed");
        break;
      }
      benchmark::DoNotOptimize(held.of(cut.id));
      benchmark::ClobberMemory();
    }
  }
  reportPerDecode(state, allocations);
  checkEveryFrame(state, batch, [&](const common::SharedBytes& frame) {
    const auto cut = common::MessageInfoParser::view(frame.span());
    const auto status = korvesta::ManetProtocol::decodeInto(cut.id, cut.payload, held);
    return status.error ? nullptr : held.of(M::kMessageId);
  });
}

#define LUMVANE_DECODE_BENCHMARKS(M)               \
  BENCHMARK_TEMPLATE(BM_MemcpyBaseline, M);        \
  BENCHMARK_TEMPLATE(BM_DecodeTyped, M);           \
  BENCHMARK_TEMPLATE(BM_DecodeThroughProtocol, M); \
  BENCHMARK_TEMPLATE(BM_DecodeTypedInto, M);       \
  BENCHMARK_TEMPLATE(BM_DecodeThroughProtocolInto, M)

LUMVANE_DECODE_BENCHMARKS(VehiclePosition);
LUMVANE_DECODE_BENCHMARKS(VehicleStatus);
LUMVANE_DECODE_BENCHMARKS(GimbalCameraStatus);
LUMVANE_DECODE_BENCHMARKS(TelemetryStats);

// One decode's time as a multiple of copying the same bytes, when both ran, and whether it is
// within its goal when it has one.
void printRatio(const bench::RatioReporter& runs, const std::string& label,
                const std::string& measured, const std::string& baseline,
                std::optional<double> goal = std::nullopt) {
  // CPU time: on a shared machine the time a run was descheduled is no decode's or copy's.
  const auto decodeTime = runs.cpuTime(measured);
  const auto copyTime = runs.cpuTime(baseline);
  std::optional<double> ratio;
  char note[48] = "";
  if (decodeTime && copyTime && *decodeTime > 0 && *copyTime > 0) {
    ratio = *decodeTime / *copyTime;
    std::snprintf(note, sizeof note, "(%.1f ns a decode)", *decodeTime / kBatch);
  }
  if (goal) {
    runs.goals().check(label, ratio, bench::Bound::atMost, *goal, "x", note);
  } else if (ratio) {
    std::printf("  %-44s %8.2fx  %s\n", label.c_str(), *ratio, note);
  }
}

// Goal for a held message: 3x direct, 4x by table; a new message is listed for information.
constexpr double kDirectGoal = 3;
constexpr double kTableGoal = 4;

void printRatios(const bench::RatioReporter& runs) {
  std::printf("\ndecode time / memcpy of the same bytes (batches of %d frames):\n", kBatch);
  for (const std::string name :
       {"VehiclePosition", "VehicleStatus", "GimbalCameraStatus", "TelemetryStats"}) {
    const std::string baseline = "BM_MemcpyBaseline<" + name + ">";
    printRatio(runs, name + " direct, held", "BM_DecodeTypedInto<" + name + ">", baseline,
               kDirectGoal);
    printRatio(runs, name + " by table, held", "BM_DecodeThroughProtocolInto<" + name + ">",
               baseline, kTableGoal);
    printRatio(runs, name + " direct, new message", "BM_DecodeTyped<" + name + ">", baseline);
    printRatio(runs, name + " by table, new message", "BM_DecodeThroughProtocol<" + name + ">",
               baseline);
  }
}

}  // namespace

int main(int argc, char** argv) { return bench::runBenchmarks(argc, argv, printRatios); }
