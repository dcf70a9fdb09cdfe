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
#include "lumvane/video_gate/player/picture.h"
#include "lumvane/video_gate/player/video_player.h"

namespace lumvane::video_gate::testing {

// A player that shows the picture it is handed, loaded from the start and taking no stream: for
// screens and benchmarks that need pictures without decoding them. Its media is the size of the
// picture shown; it hands out the live player's scaler.
class StillPlayer final : public VideoPlayer {
 public:
  explicit StillPlayer(PicturePtr picture = nullptr);

  void show(PicturePtr picture) { picture_.set(std::move(picture)); }

  void setPlaybackState(PlaybackState) override {}
  [[nodiscard]] MediaStatus mediaStatus() const override { return media_status::loaded; }
  [[nodiscard]] common::Stream<MediaStatusChange> mediaStatusChanges() const override {
    return changes_.stream();
  }
  common::QxErrorPtr setGlobalOption(std::string_view, std::string_view) override {
    return nullptr;
  }
  void setBufferRange(int, int, bool) override {}
  common::QxErrorPtr setProperty(std::string_view, std::string_view) override { return nullptr; }
  void setMedia(std::string_view) override {}
  [[nodiscard]] MediaInfo mediaInfo() const override;
  [[nodiscard]] const common::Observable<std::optional<std::int64_t>>& texture() const override {
    return texture_;
  }
  void updateTexture() override {}
  [[nodiscard]] const common::Observable<PicturePtr>& picture() const override { return picture_; }
  [[nodiscard]] std::unique_ptr<PictureScaler> makeScaler() const override;
  void setFormatHint(korvesta::VideoFormat) override {}
  bool append(const std::uint8_t*, std::size_t, int) override { return false; }

 private:
  common::StreamController<MediaStatusChange> changes_;
  common::Observable<std::optional<std::int64_t>> texture_{1};
  common::Observable<PicturePtr> picture_;
};

}  // namespace lumvane::video_gate::testing
