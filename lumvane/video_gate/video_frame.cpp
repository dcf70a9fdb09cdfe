/*
 * Records which fragments of one frame have arrived and joins their bytes when all have. receive()
 * lets headerFault() judge a header before it touches any state, which keeps bit indices inside
 * the array. The frame holds no bytes itself, so getData() fetches them from the fragment ring by
 * sequence number.
 */
#include "lumvane/video_gate/video_frame.h"

namespace lumvane::video_gate {

HeaderFault headerFault(const korvesta::StreamFragment& header, std::size_t dataLength) noexcept {
  if (header.fragIdx < 0 || header.fragIdx >= kMaxFragmentsPerFrame) {
    return HeaderFault::indexBeyondRecord;
  }
  if (header.fragsTotal < 0 || header.fragsTotal > kMaxFragmentsPerFrame) {
    return HeaderFault::totalBeyondRecord;
  }
  if (header.fragsTotal > 0 && header.fragIdx >= header.fragsTotal) {
    return HeaderFault::indexBeyondTotal;
  }
  // Only the last fragment tells where the frame ends. The length is bounded first and then
  // subtracted from the limit, so a huge offset cannot overflow a sum.
  if (header.fragIdx == header.fragsTotal - 1 &&
      (header.offset < 0 || dataLength > static_cast<std::size_t>(kMaxFrameSize) ||
       header.offset > kMaxFrameSize - static_cast<std::int64_t>(dataLength))) {
    return HeaderFault::frameTooLarge;
  }
  return HeaderFault::none;
}

bool VideoFrame::receive(const korvesta::StreamFragment& header, std::size_t dataLength) {
  if (complete_ || headerFault(header, dataLength) != HeaderFault::none) {
    return false;
  }
  frameSeq_ = header.frameSeq;
  // Fragment sequence numbers run on through a frame: number 1007 at index 7 means the frame
  // starts at 1000.
  firstFragSeq_ = header.fragSeq - header.fragIdx;
  fragsTotal_ = header.fragsTotal;
  if (header.fragIdx == header.fragsTotal - 1) {
    size_ = header.offset + static_cast<std::int64_t>(dataLength);
  }
  const auto index = static_cast<std::size_t>(header.fragIdx);
  // Index 70 is bit 6 of word 1. Setting a bit twice is harmless, so repeats need no check.
  fragmentBits_[index / 64] |= std::uint64_t{1} << (index % 64);
  complete_ = allArrived();
  return complete_;
}

// With 130 fragments, words 0 and 1 must be full and word 2 is checked under the mask 0b11.
bool VideoFrame::allArrived() const noexcept {
  const auto total = static_cast<std::size_t>(fragsTotal_);
  const std::size_t fullWords = total / 64;
  for (std::size_t word = 0; word < fullWords; ++word) {
    if (fragmentBits_[word] != ~std::uint64_t{0}) {
      return false;
    }
  }
  const std::size_t rest = total % 64;
  // Also keeps a frame of 4096 fragments from reading word 64, one past the end.
  if (rest == 0) {
    return true;
  }
  const std::uint64_t mask = (std::uint64_t{1} << rest) - 1;
  return (fragmentBits_[fullWords] & mask) == mask;
}

bool VideoFrame::hasFragment(std::int64_t index) const noexcept {
  if (index < 0 || index >= kMaxFragmentsPerFrame) {
    return false;
  }
  const auto i = static_cast<std::size_t>(index);
  return ((fragmentBits_[i / 64] >> (i % 64)) & 1U) != 0;
}

std::optional<std::vector<std::uint8_t>> VideoFrame::getData(
    const SeqRingBuffer<Fragment>& fragments) const {
  if (!complete_) {
    return std::nullopt;
  }
  std::int64_t total = 0;
  for (std::int64_t i = 0; i < fragsTotal_; ++i) {
    const Fragment* fragment = fragments.find(firstFragSeq_ + i);
    // The ring may no longer hold a fragment whose bit is set here.
    if (fragment == nullptr) {
      return std::nullopt;
    }
    total += static_cast<std::int64_t>(fragment->data.size());
    if (total > size_) {
      return std::nullopt;
    }
  }
  if (total != size_) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(size_));
  for (std::int64_t i = 0; i < fragsTotal_; ++i) {
    // No null check: the loop above found each of these in the same unchanged ring.
    const auto& data = fragments.find(firstFragSeq_ + i)->data;
    bytes.insert(bytes.end(), data.begin(), data.end());
  }
  return bytes;
}

void VideoFrame::clear() noexcept { *this = VideoFrame(); }

}  // namespace lumvane::video_gate
