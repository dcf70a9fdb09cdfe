#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "korvesta/types/video/video.h"

namespace lumvane::video_gate::testing {

struct SentFragment {
  korvesta::StreamFragment header;
  std::vector<std::uint8_t> data;

  // What the datagram carries once opened: the 32-byte header, then the data.
  [[nodiscard]] std::vector<std::uint8_t> plaintext() const;
};

// A video-link message frame: the id, the u32 payload size, the payload.
[[nodiscard]] std::vector<std::uint8_t> frameMessage(const korvesta::VideoData& message);
[[nodiscard]] std::vector<std::uint8_t> frameMessage(const korvesta::StreamStats& message);

// Cuts frames the way a drone does: consecutive frag_seq across the stream, one frame_seq per
// frame, byte offsets within the frame and the frame's fragment count in every fragment. A
// frame must fit 4096 fragments.
class FragmentSender {
 public:
  explicit FragmentSender(std::size_t maxFragmentData = 1200);

  // The fragments of the next frame; an empty frame is one fragment without data. Every
  // fragment's send_timestamp is the stream time.
  [[nodiscard]] std::vector<SentFragment> cutFrame(std::span<const std::uint8_t> frameBytes,
                                                   std::int64_t streamTimestamp);

  [[nodiscard]] std::int64_t nextFrameSeq() const noexcept { return nextFrameSeq_; }
  [[nodiscard]] std::int64_t nextFragSeq() const noexcept { return nextFragSeq_; }
  void setNextFrameSeq(std::int64_t seq) noexcept { nextFrameSeq_ = seq; }
  void setNextFragSeq(std::int64_t seq) noexcept { nextFragSeq_ = seq; }

 private:
  std::size_t maxFragmentData_;
  std::int64_t nextFrameSeq_ = 0;
  std::int64_t nextFragSeq_ = 0;
};

// What a lossy link does to the fragments, reproducibly for one seed: each is lost with
// probability `loss`, else sent twice with probability `duplicate`; then each moves up to
// `reorderWindow` places later.
struct FaultPlan {
  double loss = 0;
  double duplicate = 0;
  int reorderWindow = 0;
  std::uint32_t seed = 1;
};

[[nodiscard]] std::vector<SentFragment> applyFaults(std::vector<SentFragment> fragments,
                                                    const FaultPlan& plan);

}  // namespace lumvane::video_gate::testing
