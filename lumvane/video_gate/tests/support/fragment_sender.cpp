/*
 * Builds the fragments a test feeds to a receiver. A sender cuts frame bytes into slices with
 * headers, while its two counters carry the numbering on from frame to frame. The fault step then
 * drops, doubles and reorders such a list but leaves the headers alone, so the original order can
 * still be read from them. Separate helpers serialize video-link messages into bytes.
 */
#include "lumvane/video_gate/tests/support/fragment_sender.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <random>
#include <utility>

#include "zaddle/buffer_writer.h"
#include "zaddle/zaddle_protocol_message.h"

namespace lumvane::video_gate::testing {
namespace {

template <typename M>
std::vector<std::uint8_t> framed(const M& message) {
  auto frame = zaddle::ZaddleProtocolMessage::of(M::kVideoLinkId, message).serialize();
  assert(frame.ok());
  return std::move(frame).value();
}

}  // namespace

std::vector<std::uint8_t> SentFragment::plaintext() const {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(korvesta::StreamFragment::kFixedSize));
  zaddle::BufferWriter writer(bytes);
  [[maybe_unused]] const auto error = header.writeTo(writer);
  assert(!error);
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

std::vector<std::uint8_t> frameMessage(const korvesta::VideoData& message) {
  return framed(message);
}

std::vector<std::uint8_t> frameMessage(const korvesta::StreamStats& message) {
  return framed(message);
}

// At least one byte per fragment, since cutFrame divides by this size.
FragmentSender::FragmentSender(std::size_t maxFragmentData)
    : maxFragmentData_(std::max<std::size_t>(1, maxFragmentData)) {}

std::vector<SentFragment> FragmentSender::cutFrame(std::span<const std::uint8_t> frameBytes,
                                                   std::int64_t streamTimestamp) {
  // Rounds up: 2500 bytes at 1200 each give 3699 / 1200 = 3 fragments, of 1200, 1200 and 100
  // bytes. An empty frame would give 0, so the minimum of 1 still sends a header.
  const std::size_t total =
      std::max<std::size_t>(1, (frameBytes.size() + maxFragmentData_ - 1) / maxFragmentData_);
  std::vector<SentFragment> fragments;
  fragments.reserve(total);
  for (std::size_t index = 0; index < total; ++index) {
    const std::size_t offset = index * maxFragmentData_;
    const std::size_t length = std::min(maxFragmentData_, frameBytes.size() - offset);
    SentFragment fragment;
    fragment.header.sendTimestamp = streamTimestamp;
    fragment.header.streamTimestamp = streamTimestamp;
    fragment.header.fragSeq = nextFragSeq_++;
    fragment.header.frameSeq = nextFrameSeq_;
    fragment.header.offset = static_cast<std::int64_t>(offset);
    fragment.header.fragIdx = static_cast<std::int64_t>(index);
    fragment.header.fragsTotal = static_cast<std::int64_t>(total);
    const auto slice = frameBytes.subspan(offset, length);
    fragment.data.assign(slice.begin(), slice.end());
    fragments.push_back(std::move(fragment));
  }
  ++nextFrameSeq_;
  return fragments;
}

std::vector<SentFragment> applyFaults(std::vector<SentFragment> fragments, const FaultPlan& plan) {
  std::mt19937 random(plan.seed);
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  std::uniform_int_distribution<int> shift(0, std::max(0, plan.reorderWindow));
  struct Placed {
    std::size_t key;
    SentFragment fragment;
  };
  std::vector<Placed> out;
  out.reserve(fragments.size() * 2);
  for (auto& fragment : fragments) {
    if (chance(random) < plan.loss) {
      continue;
    }
    const std::size_t at = out.size();
    // The copy is pushed before the move below empties the fragment. Both start from the same
    // position but draw their own shift, so other fragments can land between them.
    if (chance(random) < plan.duplicate) {
      out.push_back({at + static_cast<std::size_t>(shift(random)), fragment});
    }
    out.push_back({at + static_cast<std::size_t>(shift(random)), std::move(fragment)});
  }
  // Keys 2, 1, 2 for A, B, C give the order B, A, C: the stable sort keeps ties in sending order,
  // so a window of 0 reorders nothing.
  std::stable_sort(out.begin(), out.end(),
                   [](const Placed& a, const Placed& b) { return a.key < b.key; });
  std::vector<SentFragment> result;
  result.reserve(out.size());
  for (auto& placed : out) {
    result.push_back(std::move(placed.fragment));
  }
  return result;
}

}  // namespace lumvane::video_gate::testing
