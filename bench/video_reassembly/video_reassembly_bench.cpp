// Fragments through reassembly as the gate hands them over: placement in the rings, the frame
// record, completion with the message walk and the delivery of the picture. Reports fragments/s,
// MiB/s of fragment data and the heap allocations per frame once the ring slots are warm, beside
// the floor of copying the same fragments into one frame buffer. Every frame must complete, and
// every picture reach the listener.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "common/async/fake_scheduler.h"
#include "common/logger/logger.h"
#include "common/testing/allocation_counter.h"
#include "lumvane/video_gate/camera_state.h"
#include "lumvane/video_gate/frame_completion.h"
#include "lumvane/video_gate/tests/support/fragment_sender.h"
#include "lumvane/video_gate/video_stream.h"
#include "pylox_transport/src/aes_cipher.h"

namespace {

using lumvane::video_gate::VideoStream;
namespace vg = lumvane::video_gate;

constexpr int kFramesPerBatch = 64;
constexpr std::size_t kFragmentData = 1200;

// One batch of frames of `frameSize` bytes each (a picture filling the frame), cut once; the
// benchmarks move their sequence numbers on for every pass.
std::vector<vg::testing::SentFragment> batchOf(std::size_t frameSize) {
  vg::testing::FragmentSender sender(kFragmentData);
  std::vector<vg::testing::SentFragment> all;
  for (int frame = 0; frame < kFramesPerBatch; ++frame) {
    korvesta::VideoData picture;
    picture.videoFormat = korvesta::VideoFormat::kH264;
    picture.payload.assign(frameSize - 43, static_cast<std::uint8_t>(frame));
    auto fragments = sender.cutFrame(vg::testing::frameMessage(picture), frame);
    all.insert(all.end(), fragments.begin(), fragments.end());
  }
  return all;
}

std::shared_ptr<const pylox::AesGcmCipher> cipher() {
  return pylox::AesGcmCipher::fromHexKey("000102030405060708090a0b0c0d0e0f").value();
}

struct Pass {
  std::int64_t fragments = 0;
  std::int64_t bytes = 0;
  std::int64_t completed = 0;
};

// The gate's steps after opening: header check, placement, ack mask, frame record, completion.
// With a scheduler, the loop turns after every completed frame as it does between datagrams.
Pass feedBatch(VideoStream& stream, vg::CameraStateNotifier& camera,
               const std::vector<vg::testing::SentFragment>& batch, std::int64_t pass,
               bool complete, common::FakeScheduler* scheduler = nullptr) {
  Pass done;
  const std::int64_t fragShift = pass * static_cast<std::int64_t>(batch.size());
  for (const auto& sent : batch) {
    korvesta::StreamFragment header = sent.header;
    header.fragSeq += fragShift;
    header.frameSeq += pass * kFramesPerBatch;
    if (!complete && header.fragIdx == header.fragsTotal - 1) {
      continue;
    }
    if (vg::checkFragmentHeader(header, sent.data.size())) {
      std::abort();
    }
    const auto placed = stream.place(header, sent.data);
    benchmark::DoNotOptimize(stream.ackMask(header.fragSeq));
    if (placed.frame->receive(header, sent.data.size())) {
      vg::completeFrame(stream, *placed.frame, camera);
      ++done.completed;
      if (scheduler != nullptr) {
        scheduler->runUntilIdle();
      }
    }
    ++done.fragments;
    done.bytes += static_cast<std::int64_t>(sent.data.size());
  }
  return done;
}

void report(benchmark::State& state, const Pass& total, std::size_t allocated) {
  state.SetItemsProcessed(total.fragments);
  state.SetBytesProcessed(total.bytes);
  state.counters["fragments_per_s"] =
      benchmark::Counter(static_cast<double>(total.fragments), benchmark::Counter::kIsRate);
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(total.completed), benchmark::Counter::kIsRate);
  state.counters["allocs_per_frame"] =
      total.completed > 0 ? static_cast<double>(allocated) / static_cast<double>(total.completed)
                          : static_cast<double>(allocated);
}

// Whole frames, nobody listening: the assembled frame and the picture's payload copy.
void BM_ReassembleFrames(benchmark::State& state, bool listening) {
  common::FakeScheduler scheduler;
  vg::CameraStateNotifier camera;
  VideoStream stream(0, cipher(), 1);
  common::Subscription subscription;
  std::int64_t pictures = 0;
  if (listening) {
    subscription = stream.videoData().listen([&pictures](const korvesta::VideoData& picture) {
      benchmark::DoNotOptimize(picture.payload.data());
      ++pictures;
    });
  }
  const auto batch = batchOf(static_cast<std::size_t>(state.range(0)));
  std::int64_t pass = 0;
  for (; pass * static_cast<std::int64_t>(batch.size()) < vg::kFragmentRingCapacity * 2; ++pass) {
    feedBatch(stream, camera, batch, pass, true, &scheduler);
  }
  Pass total;
  const common::AllocationCounter allocations;
  for (auto _ : state) {
    const Pass done = feedBatch(stream, camera, batch, pass++, true, &scheduler);
    total.fragments += done.fragments;
    total.bytes += done.bytes;
    total.completed += done.completed;
  }
  report(state, total, allocations.count());
  const std::int64_t frames = kFramesPerBatch * static_cast<std::int64_t>(state.iterations());
  if (total.completed != frames || (listening && pictures < frames)) {
    state.SkipWithError(("completed " + std::to_string(total.completed) + " and delivered " +
                         std::to_string(pictures) + " of " + std::to_string(frames) + " frames")
                            .c_str());
  }
}
BENCHMARK_CAPTURE(BM_ReassembleFrames, silent, false)->Arg(8 * 1024)->Arg(100 * 1024);
BENCHMARK_CAPTURE(BM_ReassembleFrames, listened, true)->Arg(8 * 1024)->Arg(100 * 1024);

// Placement and the frame record only (every frame lacks its last fragment): the per-datagram
// cost without completion, which allocates nothing once the slots are warm.
void BM_PlaceFragments(benchmark::State& state) {
  vg::CameraStateNotifier camera;
  VideoStream stream(0, cipher(), 1);
  const auto batch = batchOf(static_cast<std::size_t>(state.range(0)));
  std::int64_t pass = 0;
  for (; pass * static_cast<std::int64_t>(batch.size()) < vg::kFragmentRingCapacity * 2; ++pass) {
    feedBatch(stream, camera, batch, pass, false);
  }
  Pass total;
  const common::AllocationCounter allocations;
  for (auto _ : state) {
    const Pass done = feedBatch(stream, camera, batch, pass++, false);
    total.fragments += done.fragments;
    total.bytes += done.bytes;
  }
  // Read before the counters below are added: each is a heap allocation of the run's own.
  const std::size_t allocated = allocations.count();
  state.SetItemsProcessed(total.fragments);
  state.SetBytesProcessed(total.bytes);
  state.counters["allocs_per_fragment"] =
      static_cast<double>(allocated) / static_cast<double>(total.fragments);
  if (total.fragments == 0) {
    state.SkipWithError("nothing was placed");
  }
}
BENCHMARK(BM_PlaceFragments)->Arg(100 * 1024);

// The floor: each fragment's bytes copied to its place in one frame buffer.
void BM_BaselineCopy(benchmark::State& state) {
  const auto batch = batchOf(static_cast<std::size_t>(state.range(0)));
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(state.range(0)) + kFragmentData);
  std::int64_t fragments = 0;
  for (auto _ : state) {
    for (const auto& sent : batch) {
      const auto at = static_cast<std::size_t>(sent.header.fragIdx) * kFragmentData;
      std::copy_n(sent.data.begin(), std::min(sent.data.size(), frame.size() - at),
                  frame.begin() + static_cast<std::ptrdiff_t>(at));
      benchmark::DoNotOptimize(frame.data());
      ++fragments;
    }
  }
  state.SetItemsProcessed(fragments);
}
BENCHMARK(BM_BaselineCopy)->Arg(8 * 1024)->Arg(100 * 1024);

// Time per fragment as a multiple of the copy's, from the items each run processed.
void printRatios(const bench::RatioReporter& runs) {
  std::printf("\nreassembly / copying the fragments (time per fragment):\n");
  const auto rate = [&](const std::string& name) -> double {
    const auto found = runs.runs().find(name);
    if (found == runs.runs().end()) {
      return 0;
    }
    const auto items = found->second.counters.find("items_per_second");
    return items == found->second.counters.end() ? 0 : items->second.value;
  };
  for (const char* size : {"8192", "102400"}) {
    const double floor = rate(std::string("BM_BaselineCopy/") + size);
    for (const char* mode : {"silent", "listened"}) {
      const std::string name = std::string("BM_ReassembleFrames/") + mode + "/" + size;
      if (const double measured = rate(name); measured > 0 && floor > 0) {
        std::printf("  %-44s %8.2fx\n", name.c_str(), floor / measured);
      }
    }
  }
  std::printf("\nonce the ring slots are warm:\n");
  runs.goals().check("placement, heap allocations per fragment",
                     runs.counter("BM_PlaceFragments/102400", "allocs_per_fragment"),
                     bench::Bound::atMost, 0);
}

}  // namespace

int main(int argc, char** argv) {
  common::initLogger("");
  common::setLoggerLevel(common::LogLevel::severe);
  return bench::runBenchmarks(argc, argv, printRatios);
}
