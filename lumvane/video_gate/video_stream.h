#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/async/stream.h"
#include "common/errors/error_types.h"
#include "common/logger/rate_limiter.h"
#include "common/time/iso_time.h"
#include "korvesta/types/video/video.h"
#include "lumvane/video_gate/seq_ring_buffer.h"
#include "lumvane/video_gate/video_frame.h"
#include "pylox_transport/src/nonce_filter.h"

namespace pylox {
class AesGcmCipher;
}

namespace lumvane::video_gate {

class CameraStateNotifier;

inline constexpr int kFragmentRingCapacity = 4096;
inline constexpr int kFrameRingCapacity = 60;
// A stream time this far from the last one is another stream: the sender restarted, or something
// that holds the key sends headers of its own.
inline constexpr std::int64_t kFarStreamTimeUs = 5'000'000;

// A fragment that opened under its stream's key and was refused for what it carries or for
// having been received before: the sender's fault or a replay, nothing this station must act
// on, so the gate logs it as a warning, one rate limit per reason.
class RefusedFragment final : public common::InternalError {
 public:
  enum class Reason { replay, header, tooOld, takeover };
  static constexpr std::size_t kReasons = 4;

  RefusedFragment(Reason reason, std::string message, std::string stackTrace)
      : InternalError(std::move(message), std::move(stackTrace)), reason_(reason) {}

  [[nodiscard]] static std::shared_ptr<const RefusedFragment> create(
      Reason reason, std::string message,
      common::SourceLocation location = common::SourceLocation::current());

  [[nodiscard]] Reason reason() const noexcept { return reason_; }

 protected:
  [[nodiscard]] const char* prefix() const noexcept override { return ""; }

 private:
  Reason reason_;
};

// Refuses a header that cannot fit a frame record; the error's text says why. Checked before
// anything of a stream is touched.
[[nodiscard]] common::QxErrorPtr checkFragmentHeader(const korvesta::StreamFragment& header,
                                                     std::size_t dataLength);

// Fragments far from their stream, from one sender, kept out of the rings and unacknowledged
// until kContinuations more of that sender's continue them within kWindow: only then do they
// and their sender become the stream. A burst of forged headers, or a sender that strays once,
// thus never moves the rings. The slots are made once and reused.
class AsideRun {
 public:
  static constexpr std::size_t kContinuations = 8;
  static constexpr std::chrono::seconds kWindow{1};

  AsideRun();

  // Forgets the run held and holds this fragment as the first of a new one.
  void start(const korvesta::StreamFragment& header, std::span<const std::uint8_t> data,
             const std::string& address, std::uint16_t port, common::WallTime now);
  // From the run's sender within the window, and near its first fragment in sequence (a
  // fragment ring's length) and in stream time (kFarStreamTimeUs).
  [[nodiscard]] bool continues(const korvesta::StreamFragment& header, const std::string& address,
                               std::uint16_t port, common::WallTime now) const;
  // False, holding nothing new, when the run holds that fragment number already.
  bool add(const korvesta::StreamFragment& header, std::span<const std::uint8_t> data);
  [[nodiscard]] bool holdsCopy(const korvesta::StreamFragment& header,
                               std::span<const std::uint8_t> data) const;
  void clear() noexcept { size_ = 0; }

  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] bool complete() const noexcept { return size_ == slots_.size(); }
  // In the order they arrived.
  [[nodiscard]] std::span<const Fragment> fragments() const noexcept {
    return std::span(slots_).first(size_);
  }
  [[nodiscard]] const std::string& address() const noexcept { return address_; }
  [[nodiscard]] std::uint16_t port() const noexcept { return port_; }

 private:
  std::vector<Fragment> slots_;
  std::size_t size_ = 0;
  std::string address_;
  std::uint16_t port_ = 0;
  common::WallTime startedAt_{};
};

// The reassembly state of one registered video stream: the last 4096 fragments, the last 60
// frames, the counters its statistics report and the broadcast of its delivered pictures. All
// rings and records are made here and reused. Loop thread only.
class VideoStream {
 public:
  VideoStream(int streamId, std::shared_ptr<const pylox::AesGcmCipher> cipher,
              std::uint32_t manetAddress);
  VideoStream(const VideoStream&) = delete;
  VideoStream& operator=(const VideoStream&) = delete;

  enum class Placement { accepted, fragmentTooOld, frameTooOld };
  struct Placed {
    Placement placement;
    VideoFrame* frame = nullptr;  // set when accepted
  };

  // Stores a copy of the fragment's data in its slot (replacing a held copy, which counts as a
  // duplicate) and takes its frame's slot, cleared when new. The frame is not told of the
  // fragment: the caller acknowledges first, then calls VideoFrame::receive.
  [[nodiscard]] Placed place(const korvesta::StreamFragment& header,
                             std::span<const std::uint8_t> data);

  // Bit k set when fragment fragSeq - 1 - k is held.
  [[nodiscard]] std::uint32_t ackMask(std::int64_t fragSeq) const;

  // More than the fragment ring's length ahead of the newest fragment, or more than
  // kFarStreamTimeUs from the last stream time. Nothing is far from a stream that holds nothing.
  [[nodiscard]] bool isFar(const korvesta::StreamFragment& header) const;
  // The ring holds this very fragment: the same header and data under its number.
  [[nodiscard]] bool holdsCopy(const korvesta::StreamFragment& header,
                               std::span<const std::uint8_t> data) const;
  [[nodiscard]] AsideRun& aside() noexcept { return aside_; }
  [[nodiscard]] const AsideRun& aside() const noexcept { return aside_; }

  // For a restarted stream: both rings empty, no delivered frame, no sender and no stopwatch.
  // The counters, the last statistics and the run held aside stay.
  void reset();
  // Back to the state the stream was made in, counters, statistics and log limits too; only its
  // slots, cipher and listeners stay.
  void resetAll();

  // False for a nonce the stream opened a fragment under before (pylox::NonceFilter). A restart
  // keeps them, so a recording sent again once the sender is silent cannot restart the stream.
  [[nodiscard]] bool admitNonce(std::span<const std::uint8_t, pylox::kGcmNonceSize> nonce,
                                common::WallTime now) {
    return seenNonces_.admit(nonce, now) == pylox::NonceAdmission::admitted;
  }
  // The stream's nonce memory, kept by the drone's connection across restarts.
  [[nodiscard]] pylox::NonceFilter& nonceFilter() noexcept { return seenNonces_; }

  [[nodiscard]] int streamId() const noexcept { return streamId_; }
  [[nodiscard]] std::uint32_t manetAddress() const noexcept { return manetAddress_; }
  [[nodiscard]] const pylox::AesGcmCipher& cipher() const noexcept { return *cipher_; }

  [[nodiscard]] const std::optional<std::string>& remoteAddress() const noexcept {
    return remoteAddress_;
  }
  [[nodiscard]] std::optional<std::uint16_t> remotePort() const noexcept { return remotePort_; }
  void setRemote(std::string address, std::uint16_t port);

  [[nodiscard]] std::int64_t lastStreamTime() const noexcept { return lastStreamTime_; }
  void setLastStreamTime(std::int64_t time) noexcept { lastStreamTime_ = time; }

  void restartLastPacketStopwatch();
  // Time since the stopwatch was last restarted; none while there is no stopwatch.
  [[nodiscard]] std::optional<std::chrono::microseconds> sinceLastPacket() const;

  [[nodiscard]] std::int64_t lostFrames() const noexcept { return lostFrames_; }
  [[nodiscard]] std::int64_t duplicates() const noexcept { return duplicates_; }
  // Fragments received before and no longer held: replays, refused.
  [[nodiscard]] std::int64_t replays() const noexcept { return replays_; }
  void countDuplicate() noexcept { ++duplicates_; }
  void countReplay() noexcept { ++replays_; }
  [[nodiscard]] std::int64_t lastFrameSeq() const noexcept { return lastFrameSeq_; }
  [[nodiscard]] const korvesta::StreamStats& stats() const noexcept { return stats_; }
  [[nodiscard]] const SeqRingBuffer<Fragment>& fragments() const noexcept { return fragments_; }
  [[nodiscard]] const SeqRingBuffer<VideoFrame>& frames() const noexcept { return frames_; }

  // A new view of the stream's one broadcast source; items added while nobody listens are lost.
  [[nodiscard]] common::Stream<korvesta::VideoData> videoData() const {
    return controller_.stream();
  }

 private:
  friend void completeFrame(VideoStream& stream, const VideoFrame& frame,
                            CameraStateNotifier& camera);

  // One limiter per kind of per-frame line: a hostile sender can make any of them at datagram
  // rate, and one flood must not hide the others.
  struct LogLimits {
    common::RateLimiter outdated;
    common::RateLimiter assembly;
    common::RateLimiter lost;
    common::RateLimiter videoData;
    common::RateLimiter stats;
    common::RateLimiter unexpected;
  };

  common::StreamController<korvesta::VideoData> controller_;
  std::uint32_t manetAddress_;
  int streamId_;
  std::shared_ptr<const pylox::AesGcmCipher> cipher_;
  std::optional<std::string> remoteAddress_;
  std::optional<std::uint16_t> remotePort_;
  std::optional<common::WallTime> lastPacketAt_;
  std::int64_t lastStreamTime_ = -1;
  std::int64_t lostFrames_ = 0;
  std::int64_t duplicates_ = 0;
  std::int64_t replays_ = 0;
  pylox::NonceFilter seenNonces_;
  std::int64_t lastFrameSeq_ = -1;
  SeqRingBuffer<Fragment> fragments_;
  SeqRingBuffer<VideoFrame> frames_;
  korvesta::StreamStats stats_;
  AsideRun aside_;
  LogLimits logLimits_;
};

}  // namespace lumvane::video_gate
