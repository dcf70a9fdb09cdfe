/*
 * Drives a LiveDecoder from the event loop and publishes its pictures through observables.
 * Properties only change settings_, which openDecoder() passes on when setMedia() or a format
 * change opens a decoder. append() pushes payloads into it; the decoder thread then queues
 * showNewestPicture() to the loop, which takes the picture, updates the size and texture number,
 * and moves the status from loading to loaded. Apart from that queued call, the player's state is
 * touched without locks, so its methods belong on the loop's thread.
 */
#include "lumvane/video_gate/player/live_player.h"

#include <QMetaObject>
#include <QObject>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <utility>

#include "common/logger/logger.h"
#include "lumvane/video_gate/player/swscale_picture_scaler.h"

namespace lumvane::video_gate {
namespace {

using korvesta::VideoFormat;

constexpr std::string_view kLiveMedia = "stream:live";
// A few access units: enough to ride out a slow picture, little enough to add no latency.
constexpr int kSmallestQueue = 4;
constexpr int kLargestQueue = 120;

common::QxErrorPtr unknown(std::string_view what, std::string_view value) {
  return common::InternalError::create(std::string(what) + " \"" + std::string(value) + "\"");
}

// Blank text gives an empty view. For " CUDA " the first kept position is 1 and the last is 4, so
// 4 - 1 + 1 = 4 characters remain.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The device type libavcodec knows by name for each hardware entry of a decoder list.
std::optional<std::string> hardwareDevice(std::string_view entry) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> devices{{
      {"D3D11", "d3d11va"},
      {"DXVA", "dxva2"},
      {"CUDA", "cuda"},
  }};
  // Names must match exactly, including case.
  for (const auto& [name, device] : devices) {
    if (entry == name) {
      return std::string(device);
    }
  }
  return std::nullopt;
}

// Folds other formats into H.264, as the decoder does, so a hint that changes nothing for decoding
// doesn't reopen it.
VideoFormat decodable(VideoFormat format) {
  switch (format) {
    case VideoFormat::kVp8:
    case VideoFormat::kVp9:
    case VideoFormat::kH265:
      return format;
    default:
      return VideoFormat::kH264;
  }
}

}  // namespace

// loopContext_ belongs to the constructing thread, so the decoder's queued calls run in that
// thread's event loop.
LivePlayer::LivePlayer()
    : texture_(std::nullopt), picture_(nullptr), loopContext_(std::make_unique<QObject>()) {
  settings_.queueCapacity = kSmallestQueue;
}

// Defined here because the header only forward-declares QObject, and unique_ptr needs the full
// type to delete it.
LivePlayer::~LivePlayer() = default;

void LivePlayer::setPlaybackState(PlaybackState state) {
  playbackState_ = state;
  if (decoder_) {
    decoder_->setRunning(state == PlaybackState::playing);
  }
  // Leaving the playing state forgets queued payloads and the shown picture, so playback resumes
  // at a key frame and not with stale pictures.
  if (state != PlaybackState::playing) {
    if (decoder_) {
      decoder_->discardQueued();
    }
    clearPicture();
  }
}

common::Stream<MediaStatusChange> LivePlayer::mediaStatusChanges() const {
  return statusChanges_.stream();
}

common::QxErrorPtr LivePlayer::setGlobalOption(std::string_view name, std::string_view value) {
  if (name != "log") {
    return unknown("Unknown player option", name);
  }
  static constexpr std::array<std::pair<std::string_view, int>, 10> levels{{
      {"off", AV_LOG_QUIET},
      {"quiet", AV_LOG_QUIET},
      {"panic", AV_LOG_PANIC},
      {"fatal", AV_LOG_FATAL},
      {"error", AV_LOG_ERROR},
      {"warning", AV_LOG_WARNING},
      {"info", AV_LOG_INFO},
      {"verbose", AV_LOG_VERBOSE},
      {"debug", AV_LOG_DEBUG},
      {"trace", AV_LOG_TRACE},
  }};
  const auto* level = std::find_if(levels.begin(), levels.end(),
                                   [value](const auto& entry) { return entry.first == value; });
  if (level == levels.end()) {
    return unknown("Unknown player log level", value);
  }
  av_log_set_level(level->second);
  return nullptr;
}

void LivePlayer::setBufferRange(int /*minimum*/, int maximum, bool /*drop*/) {
  // An open decoder keeps its capacity; the new one applies to the next. For example, 2 becomes 4
  // and 500 becomes 120.
  settings_.queueCapacity =
      static_cast<std::size_t>(std::clamp(maximum, kSmallestQueue, kLargestQueue));
}

// Values are parsed in full before being stored, so a call that returns an error leaves settings_
// as it was.
common::QxErrorPtr LivePlayer::setProperty(std::string_view name, std::string_view value) {
  if (name == "avformat.fflags") {
    // "+a-b" flag syntax. There is no demuxer: nothing is buffered before the decoder anyway, and
    // discarding corrupt data means not showing the pictures the decoder marks damaged.
    bool discardCorrupt = settings_.discardCorrupt;
    std::size_t at = 0;
    while (at < value.size()) {
      // A flag without a sign counts as "+". "+nobuffer-discardcorrupt" is read as "nobuffer" with
      // '+', then "discardcorrupt" with '-', which turns discarding off. A sign with no name after
      // it is an unknown flag.
      const char sign = value[at] == '-' || value[at] == '+' ? value[at++] : '+';
      const std::size_t end = std::min(value.find_first_of("+-", at), value.size());
      const std::string_view flag = value.substr(at, end - at);
      at = end;
      if (flag == "discardcorrupt") {
        discardCorrupt = sign == '+';
      } else if (flag != "nobuffer") {
        return unknown("Unknown avformat.fflags flag", flag);
      }
    }
    settings_.discardCorrupt = discardCorrupt;
    return nullptr;
  }
  if (name == "avcodec.flags") {
    if (auto error = checkCodecFlags(std::string(value))) {
      return error;
    }
    settings_.codecFlags = std::string(value);
    return nullptr;
  }
  if (name == "fps") {
    double fps = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), fps);
    // The whole text must be a number, so "25x" is rejected. Zero and negative values are accepted
    // and nothing is stored for them.
    if (error != std::errc() || end != value.data() + value.size()) {
      return unknown("Not a frame rate", value);
    }
    if (fps > 0) {
      return unknown("Paced playback is not supported; fps", value);
    }
    return nullptr;
  }
  if (name == "video.decoders") {
    // Software decoding always opens, so the list ends at it; unknown entries are skipped.
    std::vector<std::string> devices;
    std::size_t at = 0;
    // "D3D11, CUDA,FFmpeg" gives d3d11va, then cuda, and stops. Since `at` moves one past each
    // comma, the last entry leaves it beyond the size and ends the loop; an empty value makes one
    // pass with an empty entry, which is skipped.
    while (at <= value.size()) {
      const std::size_t end = std::min(value.find(',', at), value.size());
      const std::string_view entry = trimmed(value.substr(at, end - at));
      at = end + 1;
      if (entry == "FFmpeg") {
        break;
      }
      if (auto device = hardwareDevice(entry)) {
        devices.push_back(std::move(*device));
      }
    }
    settings_.hardwareDevices = std::move(devices);
    return nullptr;
  }
  return unknown("Unknown player property", name);
}

void LivePlayer::setMedia(std::string_view media) {
  // Closing comes first even when the same media is set again, which is how changed settings reach
  // a new decoder.
  closeDecoder();
  clearPicture();
  width_ = 0;
  height_ = 0;
  live_ = false;
  if (media.empty()) {
    setStatus(media_status::noMedia);
    return;
  }
  if (media != kLiveMedia) {
    common::logError(common::lcVideo(), "Unknown player media \"" + std::string(media) + "\"");
    setStatus(media_status::invalid);
    return;
  }
  live_ = true;
  openDecoder();
}

MediaInfo LivePlayer::mediaInfo() const {
  MediaInfo info;
  if (live_) {
    info.videoStreams.push_back(VideoStreamInfo{width_, height_});
  }
  return info;
}

void LivePlayer::updateTexture() {
  if (!picture_.value()) {
    return;
  }
  // A number not used before makes the texture value differ from the last one.
  texture_.set(++textureGeneration_);
}

std::unique_ptr<PictureScaler> LivePlayer::makeScaler() const {
  return std::make_unique<SwscalePictureScaler>();
}

void LivePlayer::setFormatHint(VideoFormat format) {
  const VideoFormat wanted = decodable(format);
  if (wanted == settings_.format) {
    return;
  }
  settings_.format = wanted;
  // After a failed open live_ is false, so the format is only stored until setMedia() is called
  // again. The picture on show stays until the new decoder delivers one.
  if (live_) {
    closeDecoder();
    openDecoder();
  }
}

bool LivePlayer::append(const std::uint8_t* data, std::size_t length, int /*options*/) {
  if (!decoder_ || data == nullptr || length == 0) {
    return false;
  }
  return decoder_->push({data, length});
}

void LivePlayer::setStatus(MediaStatus status) {
  if (status == mediaStatus_) {
    return;
  }
  // mediaStatus_ is replaced before the event is sent, so a listener that asks for mediaStatus()
  // gets the new value.
  const MediaStatusChange change{status, std::exchange(mediaStatus_, status)};
  statusChanges_.add(change);
}

void LivePlayer::openDecoder() {
  // This callback runs on the decoder thread and so only posts to the loop; the player's members
  // are read later, in showNewestPicture().
  auto [decoder, error] = LiveDecoder::open(settings_, [context = loopContext_.get(), this] {
    QMetaObject::invokeMethod(
        context, [this] { showNewestPicture(); }, Qt::QueuedConnection);
  });
  if (error) {
    common::logError(common::lcVideo(), "Cannot play the live stream", error);
    live_ = false;
    setStatus(media_status::invalid);
    return;
  }
  decoder_ = std::move(*decoder);
  // A new decoder starts paused, so the current playback state has to be passed on.
  decoder_->setRunning(playbackState_ == PlaybackState::playing);
  common::logDebug(common::lcVideo(), "Live stream decoder: " + decoder_->description());
  setStatus(media_status::loading);
}

// Waits for the decoder thread to end; calls it has already queued may still run afterwards.
void LivePlayer::closeDecoder() { decoder_.reset(); }

void LivePlayer::showNewestPicture() {
  // A call queued before a pause or close can arrive after it and must not bring a picture back.
  if (!decoder_ || playbackState_ != PlaybackState::playing) {
    return;
  }
  PicturePtr picture = decoder_->takePicture();
  // If three pictures are decoded before the loop runs, the first call takes the newest and the
  // other two find none.
  if (!picture) {
    return;
  }
  const bool resized = picture->width() != width_ || picture->height() != height_;
  width_ = picture->width();
  height_ = picture->height();
  picture_.set(std::move(picture));
  // clearPicture() empties the texture, so the first picture after it gets a new number even at an
  // unchanged size.
  if (resized || !texture_.value()) {
    texture_.set(++textureGeneration_);
  }
  if (mediaStatus_ == media_status::loading) {
    setStatus(media_status::loaded);
  }
}

void LivePlayer::clearPicture() {
  picture_.set(nullptr);
  texture_.set(std::nullopt);
}

}  // namespace lumvane::video_gate
