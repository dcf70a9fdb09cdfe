#include "lumvane/video_gate/video_stream.h"

#include <utility>

#include "common/time/monotonic_clock.h"

namespace lumvane::video_gate {

common::QxErrorPtr checkFragmentHeader(const korvesta::StreamFragment& header,
                                       std::size_t dataLength) {
  std::string why;
  switch (headerFault(header, dataLength)) {
    case HeaderFault::none:
      return nullptr;
    case HeaderFault::indexBeyondRecord:
      why = "frag_idx " + std::to_string(header.fragIdx) + " is not below " +
            std::to_string(kMaxFragmentsPerFrame);
      break;
    case HeaderFault::totalBeyondRecord:
      why = "frags_total " + std::to_string(header.fragsTotal) + " is above " +
            std::to_string(kMaxFragmentsPerFrame);
      break;
    case HeaderFault::indexBeyondTotal:
      why = "frag_idx " + std::to_string(header.fragIdx) + " is not below frags_total " +
            std::to_string(header.fragsTotal);
      break;
    case HeaderFault::frameTooLarge:
      why = "offset " + std::to_string(header.offset) + " and " + std::to_string(dataLength) +
            " bytes of data pass the frame limit of " + std::to_string(kMaxFrameSize) + " bytes";
      break;
  }
  return std::make_shared<const common::InternalError>(
      "Refused fragment frag_seq=" + std::to_string(header.fragSeq) + ": " + why);
}

VideoStream::VideoStream(int streamId, std::shared_ptr<const pylox::AesGcmCipher> cipher,
                         std::uint32_t manetAddress)
    : manetAddress_(manetAddress),
      streamId_(streamId),
      cipher_(std::move(cipher)),
      fragments_(kFragmentRingCapacity,
                 [] {
                   return Fragment{korvesta::StreamFragment::empty(), {}};
                 }),
      frames_(kFrameRingCapacity, [] { return VideoFrame(); }) {}

VideoStream::Placed VideoStream::place(const korvesta::StreamFragment& header,
                                       std::span<const std::uint8_t> data) {
  const auto slot = fragments_.put(header.fragSeq);
  if (slot.value == nullptr) {
    return {Placement::fragmentTooOld};
  }
  slot.value->header = header;
  slot.value->data.assign(data.begin(), data.end());
  if (!slot.isNew) {
    ++duplicates_;
  }
  const auto frame = frames_.put(header.frameSeq);
  if (frame.value == nullptr) {
    return {Placement::frameTooOld};
  }
  if (frame.isNew) {
    frame.value->clear();
  }
  return {Placement::accepted, frame.value};
}

std::uint32_t VideoStream::ackMask(std::int64_t fragSeq) const {
  std::uint32_t mask = 0;
  for (std::int64_t k = 0; k < 32; ++k) {
    if (fragments_.holds(fragSeq - 1 - k)) {
      mask |= std::uint32_t{1} << k;
    }
  }
  return mask;
}

void VideoStream::reset() {
  lastFrameSeq_ = -1;
  fragments_.clear();
  frames_.clear();
  lastPacketAt_.reset();
  remoteAddress_.reset();
  remotePort_.reset();
}

void VideoStream::resetAll() {
  reset();
  lastStreamTime_ = -1;
  lostFrames_ = 0;
  duplicates_ = 0;
  seenNonces_.clear();
  stats_ = korvesta::StreamStats();
  logLimits_ = LogLimits();
}

void VideoStream::setRemote(std::string address, std::uint16_t port) {
  remoteAddress_ = std::move(address);
  remotePort_ = port;
}

void VideoStream::restartLastPacketStopwatch() { lastPacketAt_ = common::MonotonicClock::now(); }

std::optional<std::chrono::microseconds> VideoStream::sinceLastPacket() const {
  if (!lastPacketAt_) {
    return std::nullopt;
  }
  return common::MonotonicClock::now() - *lastPacketAt_;
}

}  // namespace lumvane::video_gate
