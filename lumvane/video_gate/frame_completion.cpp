/*
 * Turns an assembled video frame into updates of the stream and the camera. The frame's bytes are
 * walked message by message: a picture passes a sequence check, then updates the loss count, the
 * camera optics and the picture stream in that order, while statistics just replace the last ones.
 * Problems are logged through one rate limiter per kind and do not reach the caller.
 */
#include "lumvane/video_gate/frame_completion.h"

#include <string>
#include <utility>

#include "common/logger/logger.h"
#include "common/message/message_info.h"

namespace lumvane::video_gate {
namespace {

// The line is built only when it is written.
template <typename Line>
void logLimited(common::RateLimiter& limiter, common::LogLevel level, Line line) {
  // Checked before the limiter, so a line that the log level hides does not use up the allowance.
  if (!common::isLoggable(common::lcVideo(), level)) {
    return;
  }
  // Empty when this line must be held back; otherwise the number of lines held back before it,
  // which is added to the text.
  const auto suppressed = limiter.allow();
  if (!suppressed) {
    return;
  }
  std::string text = common::withSuppressedNote(line(), *suppressed);
  if (level == common::LogLevel::severe) {
    common::logError(common::lcVideo(), text);
  } else {
    common::logDebug(common::lcVideo(), text);
  }
}

// Calls `handle` for every whole message frame from the start of `bytes`; bytes after the last
// whole frame are ignored. The frames are views into `bytes`, which outlives the walk.
template <typename Handle>
void forEachMessage(std::span<const std::uint8_t> bytes, Handle handle) {
  // The null owner makes this a plain view, so no bytes are copied.
  const common::SharedBytes all(nullptr, bytes);
  std::size_t position = 0;
  while (bytes.size() - position > 4) {
    const auto parsed = common::MessageInfoParser::parse(all.slice(position));
    if (!parsed.info) {
      return;
    }
    handle(*parsed.info);
    position += static_cast<std::size_t>(parsed.consumed);
  }
}

}  // namespace

void completeFrame(VideoStream& stream, const VideoFrame& frame, CameraStateNotifier& camera) {
  const std::int64_t frameSeq = frame.frameSeq();
  auto& limits = stream.logLimits_;
  if (stream.lastFrameSeq_ >= frameSeq) {
    logLimited(limits.outdated, common::LogLevel::fine,
               [&] { return "Outdated or duplicate frame: seq=" + std::to_string(frameSeq); });
    return;
  }
  const auto bytes = frame.getData(stream.fragments_);
  if (!bytes) {
    logLimited(limits.assembly, common::LogLevel::severe,
               [&] { return "Error assembling frame: seq=" + std::to_string(frameSeq); });
    return;
  }
  forEachMessage(*bytes, [&](const common::MessageInfo& message) {
    switch (message.id()) {
      case korvesta::VideoData::kVideoLinkId: {
        auto decoded = korvesta::VideoData::deserialize(message.payload());
        if (!decoded.message) {
          logLimited(limits.videoData, common::LogLevel::severe, [&] {
            return "Error deserializing video data: " + decoded.error->toString();
          });
          return;
        }
        const std::int64_t last = stream.lastFrameSeq_;
        const bool keyFrame = decoded.message->flags.has(korvesta::VideoFlags::kVideoFlagsKeyframe);
        // After frame 10, frame 11 passes, frames 12 to 15 pass only as key frames, and 16 passes
        // in either case. The return leaves just this message; the walk goes on with the next.
        if (frameSeq != last + 1 && frameSeq <= last + 5 && !keyFrame) {
          return;
        }
        // A second picture of the frame just delivered skips nothing: the count never shrinks.
        const std::int64_t lost = frameSeq - last - 1;
        if (lost > 0) {
          stream.lostFrames_ += lost;
          logLimited(limits.lost, common::LogLevel::fine, [&] {
            return "Frames LOST: frameSeq=" + std::to_string(frameSeq) +
                   " lost=" + std::to_string(lost);
          });
        }
        // Moves only for a delivered picture, so a dropped one is counted as lost later: after 10,
        // with 12 dropped, frame 16 adds 16 - 10 - 1 = 5.
        stream.lastFrameSeq_ = frameSeq;
        // Has to come before the next line, which moves the message away.
        camera.setFromVideoData(*decoded.message);
        stream.controller_.add(std::move(*decoded.message));
        return;
      }
      case korvesta::StreamStats::kVideoLinkId: {
        const auto decoded = korvesta::StreamStats::deserialize(message.payload());
        if (!decoded.message) {
          logLimited(limits.stats, common::LogLevel::severe, [&] {
            return "Error deserializing stream stats: " + decoded.error->toString();
          });
          return;
        }
        stream.stats_ = *decoded.message;
        return;
      }
      default:
        logLimited(limits.unexpected, common::LogLevel::severe, [&] {
          return "Unexpected message type in data frame: msgId=" + std::to_string(message.id());
        });
    }
  });
}

}  // namespace lumvane::video_gate
