/*
 * Streams a looped clip as sealed UDP fragments, driven by three timers and a socket callback. The
 * picture timer wraps the next picture in messages, cuts the frame into fragments and files each
 * sent datagram in pending_ under its sequence number. Acknowledgements take entries out of that
 * map, and the resend timer sends what stays too long once more, then gives it up. Round trips,
 * bitrate and resend count flow back into the statistics sent along with key frames. start() must
 * bind the socket before it sets the timers, as sending uses it.
 */
#include "tools/simdrone/video_sender.h"

#include <algorithm>

#include "tools/simdrone/messages.h"

namespace simdrone {

namespace {

constexpr std::uint8_t kVideoDataId = 11;
constexpr std::uint8_t kFragmentAckId = 13;
constexpr std::uint8_t kStreamStatsId = 15;
constexpr std::int64_t kH264 = 3;
constexpr std::int64_t kKeyFrameFlag = 1;
// The id byte and four-byte length that appendMessage writes.
constexpr std::size_t kHeaderSize = 5;
// 8 + 8 + 4 + 4 + 4 + 2 + 2, the fields sendFrame puts before the data.
constexpr std::size_t kFragmentHeaderSize = 32;
constexpr std::size_t kAckFrameSize = 25;
constexpr auto kStatsPeriod = std::chrono::seconds(1);
constexpr auto kResendCheck = std::chrono::milliseconds(20);

void appendMessage(Bytes& out, std::uint8_t id, const Bytes& payload) {
  out.push_back(id);
  putLe(out, payload.size(), 4);
  out.insert(out.end(), payload.begin(), payload.end());
}

std::int64_t micros(common::Duration duration) {
  return std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
}

}  // namespace

common::Result<std::unique_ptr<VideoSender>> VideoSender::start(VideoSenderConfig config,
                                                                std::vector<AccessUnit> clip,
                                                                Optics optics) {
  // Playback wraps around to index 0, so that picture must decode without an earlier one. A clip
  // that is not empty also keeps the modulo in sendPicture from dividing by zero.
  if (clip.empty() || !clip.front().keyFrame) {
    return common::InternalError::create("The video clip must begin with a key frame");
  }
  auto sealer = Sealer::fromHexKey(config.keyHex);
  if (!sealer.ok()) {
    return sealer.error();
  }
  std::unique_ptr<VideoSender> sender(new VideoSender(std::move(config), std::move(sealer).value(),
                                                      std::move(clip), std::move(optics)));
  // The callbacks hold the raw address of the heap object, which stays the same when the
  // unique_ptr moves to the caller. The sender must therefore not be copied or moved itself.
  auto socket = SimSocket::bind(sender->config_.host, 0,
                                [raw = sender.get()](Bytes datagram, const std::string&,
                                                     std::uint16_t) { raw->onDatagram(datagram); });
  if (!socket.ok()) {
    return socket.error();
  }
  sender->socket_ = std::move(socket).value();
  auto& scheduler = common::Scheduler::current();
  // 25 pictures per second give a period of 40 ms.
  const auto period = std::chrono::duration_cast<common::Duration>(
      std::chrono::duration<double>(1.0 / sender->config_.framesPerSecond));
  sender->pictureTimer_ = scheduler.every(period, [raw = sender.get()] { raw->sendPicture(); });
  sender->resendTimer_ = scheduler.every(kResendCheck, [raw = sender.get()] { raw->resend(); });
  sender->statsTimer_ = scheduler.every(kStatsPeriod, [raw = sender.get()] {
    // Bytes gathered over one second times 8 are bits per second. The reported bitrate is thus
    // that of the last full period, and 0 during the first.
    raw->bitrate_ = raw->bytesThisSecond_ * 8;
    raw->bytesThisSecond_ = 0;
  });
  return sender;
}

VideoSender::VideoSender(VideoSenderConfig config, Sealer sealer, std::vector<AccessUnit> clip,
                         Optics optics)
    : config_(std::move(config)),
      sealer_(std::move(sealer)),
      clip_(std::move(clip)),
      optics_(std::move(optics)) {}

VideoSender::~VideoSender() = default;

void VideoSender::sendPicture() {
  const CameraOptics optics = optics_();
  const AccessUnit& picture = clip_[nextPicture_];
  nextPicture_ = (nextPicture_ + 1) % clip_.size();
  // Stream time advances by the nominal period, 40,000 µs at 25 pictures per second, and not by
  // the clock, so timer jitter does not reach the timestamps.
  streamMicros_ += std::llround(1e6 / config_.framesPerSecond);
  Bytes frame;
  appendMessage(frame, kVideoDataId,
                encode(layouts::videoData, Record()
                                               .set("timestamp", streamMicros_)
                                               .set("video_format", kH264)
                                               .set("flags", picture.keyFrame ? kKeyFrameFlag : 0)
                                               .set("fov", optics.fovDeg)
                                               .set("deg_per_pixel", optics.degPerPixel)
                                               .set("zoom", optics.zoom)
                                               .set("payload", picture.bytes)));
  // The spacing of key frames in the clip decides how often statistics go out.
  if (picture.keyFrame) {
    // Until a round trip has been timed, the minimum still holds Duration::max(), so 0 is reported
    // in its place.
    const bool measured = minRoundTrip_ != common::Duration::max();
    appendMessage(
        frame, kStreamStatsId,
        encode(layouts::streamStats, Record()
                                         .set("min_roundtrip", measured ? micros(minRoundTrip_) : 0)
                                         .set("max_roundtrip", micros(maxRoundTrip_))
                                         .set("bitrate", bitrate_)
                                         .set("retransmits", counters_.resends)));
  }
  sendFrame(frame);
}

void VideoSender::sendFrame(const Bytes& frame) {
  const auto now = common::Scheduler::current().now();
  // Rounds up: a 2500-byte frame at 1100 bytes per fragment gives 3 fragments of 1100, 1100 and
  // 300 bytes. fragmentBytes must not be 0.
  const std::size_t total =
      std::max<std::size_t>(1, (frame.size() + config_.fragmentBytes - 1) / config_.fragmentBytes);
  // Node and stream id, five bytes, are handed to seal() and also sent in the clear ahead of its
  // output.
  Bytes aad;
  putLe(aad, config_.node, 4);
  aad.push_back(config_.streamId);
  for (std::size_t index = 0; index < total; ++index) {
    const std::size_t offset = index * config_.fragmentBytes;
    const std::size_t length = std::min(config_.fragmentBytes, frame.size() - offset);
    Bytes plaintext;
    plaintext.reserve(kFragmentHeaderSize + length);
    putLe(plaintext, static_cast<std::uint64_t>(micros(now)), 8);
    putLe(plaintext, static_cast<std::uint64_t>(streamMicros_), 8);
    putLe(plaintext, fragSeq_, 4);
    putLe(plaintext, frameSeq_, 4);
    putLe(plaintext, offset, 4);
    // Index and total have two bytes each, so a frame must not need more than 65,535 fragments.
    putLe(plaintext, index, 2);
    putLe(plaintext, total, 2);
    plaintext.insert(plaintext.end(), frame.begin() + static_cast<std::ptrdiff_t>(offset),
                     frame.begin() + static_cast<std::ptrdiff_t>(offset + length));
    auto sealed = sealer_.seal(aad, plaintext);
    // A fragment that cannot be sealed uses up no sequence number and is not tracked; the rest of
    // the frame still goes out.
    if (!sealed.ok()) {
      continue;
    }
    Bytes datagram = aad;
    datagram.insert(datagram.end(), sealed.value().begin(), sealed.value().end());
    socket_->send(datagram, config_.stationHost, config_.stationPort);
    bytesThisSecond_ += static_cast<std::int64_t>(datagram.size());
    // Keeps the sealed bytes, so a resend repeats the same datagram under the same sequence number
    // without sealing again. The move must come after the send and the byte count, which still
    // read the datagram.
    pending_[fragSeq_] = Pending{std::move(datagram), now, now, false};
    ++fragSeq_;
    ++counters_.fragments;
  }
  ++frameSeq_;
  ++counters_.frames;
}

// Anything but a 25-byte StreamFragmentAck frame is not for us.
void VideoSender::onDatagram(const Bytes& datagram) {
  // The size test comes first because the reads use fixed offsets; the last one, 4 bytes at 21,
  // ends exactly at 25.
  if (datagram.size() != kAckFrameSize || datagram[0] != kFragmentAckId ||
      readLe(datagram, 1, 4) != kAckFrameSize - kHeaderSize) {
    return;
  }
  ++counters_.acks;
  const auto now = common::Scheduler::current().now();
  const auto fragSeq = static_cast<std::uint32_t>(readLe(datagram, 13, 4));
  const auto mask = static_cast<std::uint32_t>(readLe(datagram, 21, 4));
  acknowledge(fragSeq, now, true);
  // Bit n stands for the fragment n + 1 before fragSeq: fragSeq 10 with mask 0b101 acknowledges
  // 10, 9 and 7. The comparison with bit keeps the subtraction from wrapping below 0 near the
  // start of the stream.
  for (std::uint32_t bit = 0; bit < 32; ++bit) {
    if ((mask & (1U << bit)) != 0 && fragSeq > bit) {
      acknowledge(fragSeq - 1 - bit, now, false);
    }
  }
}

void VideoSender::acknowledge(std::uint32_t fragSeq, common::Duration now, bool direct) {
  const auto found = pending_.find(fragSeq);
  // Masks overlap, so a fragment can be named again after it was acknowledged or given up. Leaving
  // here counts each entry at most once.
  if (found == pending_.end()) {
    return;
  }
  // Only a direct answer to a copy sent once times the round trip.
  if (direct && !found->second.resent) {
    const auto roundTrip = now - found->second.sentAt;
    minRoundTrip_ = std::min(minRoundTrip_, roundTrip);
    maxRoundTrip_ = std::max(maxRoundTrip_, roundTrip);
  }
  pending_.erase(found);
  ++counters_.acknowledged;
  // Set once, by the first acknowledgement that matches a pending fragment; resend() leaves that
  // fragment and all lower numbers alone.
  if (!firstAcknowledged_) {
    firstAcknowledged_ = fragSeq;
  }
}

void VideoSender::resend() {
  const auto now = common::Scheduler::current().now();
  for (auto it = pending_.begin(); it != pending_.end();) {
    Pending& pending = it->second;
    // Age runs from the first sending, so a resend does not extend it. With the defaults a
    // fragment is repeated at the first check from 120 ms on and dropped at the first from 600 ms
    // on. erase() returns the next entry, which is why the loop header does not advance.
    if (now - pending.firstSentAt >= config_.giveUpAfter) {
      it = pending_.erase(it);
      continue;
    }
    // Before the gate has answered at all it is not listening yet, and what it missed then
    // it would refuse as too far in the past.
    const bool gateHeard = firstAcknowledged_ && it->first > *firstAcknowledged_;
    if (gateHeard && !pending.resent && now - pending.sentAt >= config_.resendAfter) {
      socket_->send(pending.datagram, config_.stationHost, config_.stationPort);
      pending.resent = true;
      pending.sentAt = now;
      ++counters_.resends;
    }
    ++it;
  }
}

}  // namespace simdrone
