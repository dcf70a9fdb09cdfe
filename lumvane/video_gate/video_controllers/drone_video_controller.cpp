/*
 * Drives a video player from a stream of payloads and republishes what the player reports. Data
 * goes one way: consume() starts the player if needed, names the format and hands the bytes over
 * through a reused staging block. Notifications come back the other way: texture and picture are
 * passed on as they change, and a change to loaded fills in the picture size. init() has to
 * succeed before payloads are played; without a player, consume() only publishes their timestamp.
 */
#include "lumvane/video_gate/video_controllers/drone_video_controller.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "common/logger/logger.h"

namespace lumvane::video_gate {
namespace {

struct PlayerProperty {
  std::string_view name;
  std::string_view value;
};

// Applied in this order; the decoders are tried in the order of the list.
constexpr std::array<PlayerProperty, 4> kLowDelayProperties{{
    {"avformat.fflags", "+nobuffer+discardcorrupt"},
    {"avcodec.flags", "+low_delay"},
    {"fps", "-1"},
    {"video.decoders", "MFT:d3d=11,D3D11,DXVA,CUDA,FFmpeg,dav1d"},
}};

// A player that ended, lost or never had its media must be started again; one that is loading
// must not, or it never gets to load.
constexpr MediaStatus kNeedsRestart =
    media_status::invalid | media_status::end | media_status::unloaded;

}  // namespace

// The player is made in init() rather than here, because the factory can fail and a constructor
// has no error to return. The camera notifier is kept by reference, so it must outlive the
// controller.
DroneVideoController::DroneVideoController(CameraStateNotifier& camera, PlayerFactory factory)
    : camera_(camera), factory_(std::move(factory)) {}

// player_ is set before the options are, so a failure further down leaves the player and its
// subscriptions in place, and a second call still reports that the controller is initialized.
common::Task<common::QxErrorPtr> DroneVideoController::init() {
  if (player_) {
    co_return common::InternalError::create("Video controller is already initialized");
  }
  auto created = factory_();
  if (!created.ok()) {
    co_return created.error();
  }
  // A successful result can still hold a null pointer, and everything below dereferences the
  // player.
  if (!created.value()) {
    co_return common::InternalError::create("The video player factory made no player");
  }
  player_ = std::move(created).value();
  textureSub_ = player_->texture().listen(
      [this](const std::optional<std::int64_t>& texture) { texture_.set(texture); });
  // Covers a texture the player already had before the subscription; the picture below is handled
  // the same way.
  texture_.set(player_->texture().value());
  pictureSub_ =
      player_->picture().listen([this](const PicturePtr& picture) { picture_.set(picture); });
  picture_.set(player_->picture().value());

  player_->setPlaybackState(PlaybackState::notRunning);
  statusSub_ = player_->mediaStatusChanges().listen(
      [this](const MediaStatusChange& change) { onMediaStatus(change); });
  if (auto error = player_->setGlobalOption("log", "off")) {
    co_return error;
  }
  player_->setBufferRange(0, 0, true);
  for (const auto& property : kLowDelayProperties) {
    // The first property the player rejects ends init(), with the later ones not applied.
    if (auto error = player_->setProperty(property.name, property.value)) {
      co_return error;
    }
  }
  common::logInfo(common::lcVideo(), "Video controller initialized in append-buffer mode");
  co_return nullptr;
}

common::Task<void> DroneVideoController::addDataSource(common::Stream<korvesta::VideoData> stream) {
  // Cancelling stops delivery at once, events already on their way included.
  dataSub_.cancel();
  // Cleared before the new source is listened to, so its first events never meet the old source's
  // size.
  videoSize_.set(std::nullopt);
  dataSub_ = stream.listen([this](const korvesta::VideoData& data) { consume(data); },
                           [](const common::QxErrorPtr& error) {
                             common::logError(common::lcVideo(),
                                              "Video controller data source failed", error);
                           });
  co_return;
}

void DroneVideoController::clearDataSource() {
  dataSub_.cancel();
  videoSize_.set(std::nullopt);
}

// The data goes first: a payload arriving later would find no media and start the live stream
// again. The status subscription ends before the player is stopped, so onMediaStatus() does not
// react to the shutdown. Texture and picture stay subscribed and still pass on what the player
// publishes meanwhile.
common::Task<void> DroneVideoController::stop() {
  dataSub_.cancel();
  statusSub_.cancel();
  if (player_) {
    player_->setPlaybackState(PlaybackState::stopped);
    player_->setMedia("");
    player_->updateTexture();
  }
  freeNativeBuf();
  co_return;
}

// An empty payload still updates the timestamp and can start the player, but leaves the format
// hint alone and appends nothing.
void DroneVideoController::consume(const korvesta::VideoData& data) {
  timestamp_.set(data.timestamp);
  if (!player_) {
    return;
  }
  startPlayerIfNot();
  // The player has no demuxer to probe the bytes with: it picks its decoder by the format.
  if (!data.payload.empty()) {
    player_->setFormatHint(data.videoFormat);
  }
  appendBuffer(data.payload);
}

void DroneVideoController::startPlayerIfNot() {
  const MediaStatus status = player_->mediaStatus();
  // noMedia is compared as a whole value, the other states as bits: loaded together with end still
  // has the end bit and restarts.
  if (status != media_status::noMedia && (status & kNeedsRestart) == 0) {
    return;
  }
  common::logInfo(common::lcVideo(),
                  "Starting video player, media status " + mediaStatusText(status));
  player_->setPlaybackState(PlaybackState::stopped);
  // Clearing first makes the next call a change of media even when the live stream was already
  // set.
  player_->setMedia("");
  player_->setMedia("stream:live");
  player_->setPlaybackState(PlaybackState::playing);
}

void DroneVideoController::onMediaStatus(const MediaStatusChange& change) {
  if (common::isLoggable(common::lcVideo(), common::LogLevel::fine)) {
    common::logDebug(common::lcVideo(), "Player media status  " + mediaStatusText(change.now));
  }
  // Acts on the edge only: a later change from loaded to loaded plus end does not read the size
  // again.
  const bool becameLoaded =
      (change.now & media_status::loaded) != 0 && (change.before & media_status::loaded) == 0;
  if (becameLoaded) {
    updateVideoSize();
    player_->updateTexture();
  }
}

void DroneVideoController::appendBuffer(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) {
    return;
  }
  // Payloads of 1000, 800 and 1500 bytes allocate, reuse and reallocate. The old block is freed
  // first, so the two never coexist and the size is already 0 should the allocation throw.
  if (bytes.size() > nativeBufSize_) {
    freeNativeBuf();
    nativeBuf_ = std::make_unique<std::uint8_t[]>(bytes.size());
    nativeBufSize_ = bytes.size();
  }
  std::copy(bytes.begin(), bytes.end(), nativeBuf_.get());
  // Passes the payload's length, not the block's, whose tail may hold bytes of an earlier, larger
  // payload. A refused payload is logged and not retried.
  if (!player_->append(nativeBuf_.get(), bytes.size(), 0)) {
    common::logDebug(common::lcVideo(), "appendBuffer failed");
  }
}

void DroneVideoController::freeNativeBuf() {
  nativeBuf_.reset();
  nativeBufSize_ = 0;
}

void DroneVideoController::updateVideoSize() {
  const MediaInfo info = player_->mediaInfo();
  if (info.videoStreams.empty()) {
    return;
  }
  const VideoStreamInfo& first = info.videoStreams.front();
  // Keeps a zero height out of the division below and leaves the last published size as it was.
  if (first.width <= 0 || first.height <= 0) {
    return;
  }
  // Converted before dividing: 1920 by 1080 gives about 1.78, where integers would give 1. The
  // camera gets the ratio before videoSize_ notifies its listeners.
  const double width = first.width;
  const double height = first.height;
  camera_.setAspectRatio(width / height);
  videoSize_.set(VideoSize{width, height});
  common::logInfo(common::lcVideo(), "Video frame size detected: " + std::to_string(first.width) +
                                         "x" + std::to_string(first.height));
}

}  // namespace lumvane::video_gate
