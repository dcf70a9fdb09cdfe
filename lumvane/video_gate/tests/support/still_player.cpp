/*
 * Reports the size of the held picture as the only video stream, and creates a new swscale scaler
 * on each request.
 */
#include "lumvane/video_gate/tests/support/still_player.h"

#include <utility>

#include "lumvane/video_gate/player/swscale_picture_scaler.h"

namespace lumvane::video_gate::testing {

StillPlayer::StillPlayer(PicturePtr picture) : picture_(std::move(picture)) {}

MediaInfo StillPlayer::mediaInfo() const {
  MediaInfo info;
  // Without a picture the stream list stays empty, so no size is reported.
  if (const PicturePtr& shown = picture_.value()) {
    info.videoStreams.push_back(VideoStreamInfo{shown->width(), shown->height()});
  }
  return info;
}

std::unique_ptr<PictureScaler> StillPlayer::makeScaler() const {
  return std::make_unique<SwscalePictureScaler>();
}

}  // namespace lumvane::video_gate::testing
