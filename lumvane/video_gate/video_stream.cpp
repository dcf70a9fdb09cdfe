/*
 * Holds the receive state of one video stream and judges fragments against it. The checks
 * (checkFragmentHeader, isFar, holdsCopy) store nothing; place is what writes, first into the
 * fragment ring by fragment number, then into the frame ring by frame number. Fragments far from
 * the stream gather in an AsideRun, which has slots of its own, so the rings stay as they were
 * while a run builds up. ackMask reads back from the fragment ring which earlier fragments are
 * held.
 */
#include "lumvane/video_gate/video_stream.h"

#include <algorithm>
#include <utility>

#include "common/time/monotonic_clock.h"

namespace lumvane::video_gate {
namespace {

// |a - b| for every pair of 64-bit values.
std::uint64_t distance(std::int64_t a, std::int64_t b) noexcept {
  // Both values become unsigned before the subtraction, because a signed difference can overflow:
  // INT64_MAX and -1 are 2^63 apart, one more than int64_t holds.
  return a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

bool sameFragment(const Fragment& held, const korvesta::StreamFragment& header,
                  std::span<const std::uint8_t> data) {
  // The data comes last, so the byte comparison runs only when the header fields all match.
  const korvesta::StreamFragment& h = held.header;
  return h.sendTimestamp == header.sendTimestamp && h.streamTimestamp == header.streamTimestamp &&
         h.fragSeq == header.fragSeq && h.frameSeq == header.frameSeq &&
         h.offset == header.offset && h.fragIdx == header.fragIdx &&
         h.fragsTotal == header.fragsTotal && std::ranges::equal(held.data, data);
}

}  // namespace

std::shared_ptr<const RefusedFragment> RefusedFragment::create(Reason reason, std::string message,
                                                               common::SourceLocation location) {
  return std::make_shared<const RefusedFragment>(reason, std::move(message),
                                                 common::sourceLocationText(location));
}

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
  // Built directly rather than through create(), so the error carries an empty stack trace instead
  // of a source location.
  return std::make_shared<const RefusedFragment>(
      RefusedFragment::Reason::header,
      "Refused fragment frag_seq=" + std::to_string(header.fragSeq) + ": " + why, "");
}

AsideRun::AsideRun()
    : slots_(kContinuations + 1, Fragment{korvesta::StreamFragment::empty(), {}}) {}

void AsideRun::start(const korvesta::StreamFragment& header, std::span<const std::uint8_t> data,
                     const std::string& address, std::uint16_t port, common::WallTime now) {
  // Must precede add(), which would otherwise compare against the old run or find it complete and
  // refuse the fragment. The old contents stay in the slots, out of reach of fragments().
  size_ = 0;
  address_ = address;
  port_ = port;
  startedAt_ = now;
  add(header, data);
}

bool AsideRun::continues(const korvesta::StreamFragment& header, const std::string& address,
                         std::uint16_t port, common::WallTime now) const {
  // The empty check guards the read of the first slot below, which after clear() still holds a
  // stale header. The window counts from the run's first fragment, so later arrivals do not extend
  // it.
  if (empty() || address != address_ || port != port_ || now - startedAt_ > kWindow) {
    return false;
  }
  const korvesta::StreamFragment& first = slots_.front().header;
  // Distances count in both directions, so reordered fragments numbered below the first one still
  // continue the run.
  return distance(header.fragSeq, first.fragSeq) <= kFragmentRingCapacity &&
         distance(header.streamTimestamp, first.streamTimestamp) <= kFarStreamTimeUs;
}

bool AsideRun::add(const korvesta::StreamFragment& header, std::span<const std::uint8_t> data) {
  const bool held = std::ranges::any_of(
      fragments(), [&](const Fragment& f) { return f.header.fragSeq == header.fragSeq; });
  if (held || complete()) {
    return false;
  }
  Fragment& slot = slots_[size_++];
  slot.header = header;
  // assign() reuses the slot's buffer once it has grown large enough.
  slot.data.assign(data.begin(), data.end());
  return true;
}

bool AsideRun::holdsCopy(const korvesta::StreamFragment& header,
                         std::span<const std::uint8_t> data) const {
  return std::ranges::any_of(fragments(),
                             [&](const Fragment& f) { return sameFragment(f, header, data); });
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
  // A null slot means the number is too old for the ring; nothing has been stored or counted at
  // that point.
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
    // The fragment itself is already in its ring here, so ackMask and holdsCopy see it although
    // its frame was refused.
    return {Placement::frameTooOld};
  }
  if (frame.isNew) {
    // A recycled slot still carries an older frame's record, which must not mix with the new one.
    frame.value->clear();
  }
  return {Placement::accepted, frame.value};
}

std::uint32_t VideoStream::ackMask(std::int64_t fragSeq) const {
  std::uint32_t mask = 0;
  // The fragment itself is not in the mask. With fragSeq 100 and only 99 and 97 held, k = 0 and k
  // = 2 match and the mask is 0b101, or 5.
  for (std::int64_t k = 0; k < 32; ++k) {
    if (fragments_.holds(fragSeq - 1 - k)) {
      mask |= std::uint32_t{1} << k;
    }
  }
  return mask;
}

bool VideoStream::isFar(const korvesta::StreamFragment& header) const {
  if (fragments_.count() == 0) {
    return false;
  }
  const std::int64_t newest = fragments_.nextSeq() - 1;
  // Only a jump ahead counts as far by number; a fragment behind the newest is left to place() to
  // refuse. With newest 1000 and a capacity of 4096, 5096 is still near and 5097 is far. Stream
  // time counts in both directions.
  return header.fragSeq - newest > fragments_.capacity() ||
         distance(header.streamTimestamp, lastStreamTime_) > kFarStreamTimeUs;
}

bool VideoStream::holdsCopy(const korvesta::StreamFragment& header,
                            std::span<const std::uint8_t> data) const {
  const Fragment* held = fragments_.find(header.fragSeq);
  return held != nullptr && sameFragment(*held, header, data);
}

void VideoStream::reset() {
  // lastStreamTime_ keeps its old value, which does no harm: isFar ignores it while the fragment
  // ring is empty.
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
  replays_ = 0;
  seenNonces_.clear();
  aside_.clear();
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
