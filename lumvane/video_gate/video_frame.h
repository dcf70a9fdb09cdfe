#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "korvesta/types/video/video.h"
#include "lumvane/video_gate/seq_ring_buffer.h"

namespace lumvane::video_gate {

// What one frame record can take: a bit per fragment, and the bytes of that many datagrams of the
// largest UDP payload. A frame can never ask for more memory than this.
inline constexpr int kMaxFragmentsPerFrame = 4096;
inline constexpr std::int64_t kMaxDatagramPayload = 65507;
inline constexpr std::int64_t kMaxFrameSize = kMaxFragmentsPerFrame * kMaxDatagramPayload;

// The value of a fragment-ring slot. `data` keeps its capacity when the slot is reused.
struct Fragment {
  korvesta::StreamFragment header;
  std::vector<std::uint8_t> data;
};

// Why a fragment header cannot go into a frame record.
enum class HeaderFault {
  none,
  indexBeyondRecord,  // frag_idx outside 0..4095
  totalBeyondRecord,  // frags_total outside 0..4096
  indexBeyondTotal,   // frag_idx >= frags_total, frags_total > 0
  frameTooLarge,      // the last fragment puts the frame's end past kMaxFrameSize
};

[[nodiscard]] HeaderFault headerFault(const korvesta::StreamFragment& header,
                                      std::size_t dataLength) noexcept;

// The value of a frame-ring slot: which fragments of one frame have arrived.
class VideoFrame {
 public:
  // Records one fragment; true when it made the frame complete. A fragment of a complete frame,
  // and one with a header fault, change nothing, so a frame completes once.
  bool receive(const korvesta::StreamFragment& header, std::size_t dataLength);

  // The frame's bytes: the data of fragments firstFragSeq .. firstFragSeq + fragsTotal - 1 in
  // that order, which must all be held and add up exactly to the size. None for an incomplete
  // frame. The lengths are summed before anything is allocated.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> getData(
      const SeqRingBuffer<Fragment>& fragments) const;

  void clear() noexcept;

  [[nodiscard]] bool complete() const noexcept { return complete_; }
  [[nodiscard]] std::int64_t frameSeq() const noexcept { return frameSeq_; }
  [[nodiscard]] std::int64_t firstFragSeq() const noexcept { return firstFragSeq_; }
  [[nodiscard]] std::int64_t fragsTotal() const noexcept { return fragsTotal_; }
  [[nodiscard]] std::int64_t size() const noexcept { return size_; }
  [[nodiscard]] bool hasFragment(std::int64_t index) const noexcept;

 private:
  static constexpr std::size_t kWords = kMaxFragmentsPerFrame / 64;

  [[nodiscard]] bool allArrived() const noexcept;

  std::int64_t frameSeq_ = 0;
  std::array<std::uint64_t, kWords> fragmentBits_{};
  std::int64_t firstFragSeq_ = 0;
  std::int64_t fragsTotal_ = 0;
  std::int64_t size_ = 0;
  bool complete_ = false;
};

}  // namespace lumvane::video_gate
