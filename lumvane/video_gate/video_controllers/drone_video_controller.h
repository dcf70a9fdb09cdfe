#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "common/async/observable.h"
#include "common/async/stream.h"
#include "common/async/subscription.h"
#include "common/async/task.h"
#include "common/errors/error_types.h"
#include "korvesta/types/video/video.h"
#include "lumvane/video_gate/camera_state.h"
#include "lumvane/video_gate/player/picture.h"
#include "lumvane/video_gate/player/video_player.h"
#include "lumvane/video_gate/video_controllers/video_controller.h"

namespace lumvane::video_gate {

// Feeds the connected drone's VideoData payloads, unchanged, to a low-latency player playing a
// live stream, and publishes the player's texture, the picture size once the stream is loaded
// (its aspect ratio also goes to the camera state) and the timestamp of the last payload, and
// passes on the picture the player shows for the views to draw. Loop thread only.
class DroneVideoController final : public VideoController {
 public:
  using PlayerFactory = std::function<common::Result<std::unique_ptr<VideoPlayer>>()>;

  DroneVideoController(CameraStateNotifier& camera, PlayerFactory factory);
  DroneVideoController(const DroneVideoController&) = delete;
  DroneVideoController& operator=(const DroneVideoController&) = delete;
  ~DroneVideoController() override = default;

  // Makes the player and sets it up for the lowest delay. One-shot: a second call fails.
  [[nodiscard]] common::Task<common::QxErrorPtr> init() override;
  [[nodiscard]] common::Task<void> addDataSource(
      common::Stream<korvesta::VideoData> stream) override;
  void clearDataSource() override;
  [[nodiscard]] common::Task<void> stop() override;

  [[nodiscard]] common::Observable<std::optional<std::int64_t>>& texture() override {
    return texture_;
  }
  [[nodiscard]] common::Observable<std::optional<VideoSize>>& videoSize() override {
    return videoSize_;
  }
  [[nodiscard]] common::Observable<std::int64_t>& timestamp() override { return timestamp_; }

  // The player's picture, shared, not copied; none without a player or a picture.
  [[nodiscard]] const common::Observable<PicturePtr>& picture() const noexcept { return picture_; }
  // What a view scales the pictures with; none until the player has one (a player loaded on
  // first use has it from its first stream on).
  [[nodiscard]] std::unique_ptr<PictureScaler> makeScaler() const {
    return player_ ? player_->makeScaler() : nullptr;
  }

  // Size in bytes of the block payloads are staged in: grown only for a larger payload, freed
  // by stop().
  [[nodiscard]] std::size_t stagingBlockSize() const noexcept { return nativeBufSize_; }

 private:
  void consume(const korvesta::VideoData& data);
  // (Re)starts the live stream unless the player is loading or playing one.
  void startPlayerIfNot();
  void onMediaStatus(const MediaStatusChange& change);
  void appendBuffer(std::span<const std::uint8_t> bytes);
  void freeNativeBuf();
  void updateVideoSize();

  CameraStateNotifier& camera_;
  PlayerFactory factory_;
  common::Observable<std::optional<VideoSize>> videoSize_;
  common::Observable<std::int64_t> timestamp_;
  // Republishes every texture notification of the player: the view rebuilds on each.
  common::Observable<std::optional<std::int64_t>> texture_{std::nullopt,
                                                           common::NotifyPolicy::always};
  common::Observable<PicturePtr> picture_{nullptr};
  std::unique_ptr<VideoPlayer> player_;
  common::Subscription dataSub_;
  common::Subscription statusSub_;
  common::Subscription textureSub_;
  common::Subscription pictureSub_;
  // The player copies what it is handed, so one block serves every payload up to its size.
  std::unique_ptr<std::uint8_t[]> nativeBuf_;
  std::size_t nativeBufSize_ = 0;
};

}  // namespace lumvane::video_gate
