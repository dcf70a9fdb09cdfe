#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "common/async/observable.h"
#include "common/async/stream.h"
#include "common/errors/error_types.h"
#include "korvesta/types/video/video.h"
#include "lumvane/video_gate/player/live_decoder.h"
#include "lumvane/video_gate/player/video_player.h"

class QObject;

namespace lumvane::video_gate {

// Plays a live stream of encoded pictures appended one access unit at a time: libavcodec decodes
// them on a thread of its own, and each decoded picture is published as it came out of the
// decoder, for the views to scale to the size they draw it at. Only the newest picture is shown;
// a picture's index is that of the append() that carried it, counted from 0 since the decoder
// opened (setMedia, a format change).
class LivePlayer final : public VideoPlayer {
 public:
  LivePlayer();
  ~LivePlayer() override;
  LivePlayer(const LivePlayer&) = delete;
  LivePlayer& operator=(const LivePlayer&) = delete;

  void setPlaybackState(PlaybackState state) override;
  [[nodiscard]] PlaybackState playbackState() const noexcept { return playbackState_; }

  [[nodiscard]] MediaStatus mediaStatus() const override { return mediaStatus_; }
  [[nodiscard]] common::Stream<MediaStatusChange> mediaStatusChanges() const override;

  // "log": "off"/"quiet", "panic", "fatal", "error", "warning", "info", "verbose", "debug",
  // "trace"; the level of libavcodec's own log, process-wide.
  [[nodiscard]] common::QxErrorPtr setGlobalOption(std::string_view name,
                                                   std::string_view value) override;
  // The input queue holds `maximum` access units (4 to 120; 0 keeps the smallest). append() never
  // blocks the loop, so a full queue refuses payloads whatever `drop` says.
  void setBufferRange(int minimum, int maximum, bool drop) override;
  // "avformat.fflags" (nobuffer, discardcorrupt), "avcodec.flags" (the codec context's flags),
  // "fps" (-1: show each picture as decoded), "video.decoders" (comma-separated, tried in order).
  // They take effect at the next setMedia("stream:live") or format change.
  [[nodiscard]] common::QxErrorPtr setProperty(std::string_view name,
                                               std::string_view value) override;

  void setMedia(std::string_view media) override;
  [[nodiscard]] MediaInfo mediaInfo() const override;

  [[nodiscard]] const common::Observable<std::optional<std::int64_t>>& texture() const override {
    return texture_;
  }
  void updateTexture() override;
  [[nodiscard]] const common::Observable<PicturePtr>& picture() const override { return picture_; }
  [[nodiscard]] std::unique_ptr<PictureScaler> makeScaler() const override;

  void setFormatHint(korvesta::VideoFormat format) override;
  bool append(const std::uint8_t* data, std::size_t length, int options) override;

 private:
  void setStatus(MediaStatus status);
  void openDecoder();
  void closeDecoder();
  void showNewestPicture();
  void clearPicture();

  PlaybackState playbackState_ = PlaybackState::notRunning;
  MediaStatus mediaStatus_ = media_status::noMedia;
  common::StreamController<MediaStatusChange> statusChanges_;
  common::Observable<std::optional<std::int64_t>> texture_;
  DecoderSettings settings_;
  bool live_ = false;
  int width_ = 0;
  int height_ = 0;
  common::Observable<PicturePtr> picture_;
  std::int64_t textureGeneration_ = 0;
  // The decoder thread's results are queued to this object; destroying it drops those not run.
  std::unique_ptr<QObject> loopContext_;
  // Last: its thread is joined before the objects its results are queued to go.
  std::unique_ptr<LiveDecoder> decoder_;
};

}  // namespace lumvane::video_gate
