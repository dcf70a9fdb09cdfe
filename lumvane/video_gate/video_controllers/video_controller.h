#pragma once

#include <cstdint>
#include <optional>

#include "common/async/observable.h"
#include "common/async/stream.h"
#include "common/async/task.h"
#include "common/errors/error_types.h"
#include "korvesta/types/video/video.h"

namespace lumvane::video_gate {

// The picture's size in pixels.
struct VideoSize {
  double width = 0;
  double height = 0;

  bool operator==(const VideoSize&) const = default;
};

// Plays a drone's live video: what the service manager drives and the video view shows.
class VideoController {
 public:
  virtual ~VideoController() = default;

  // Called once, right after construction.
  [[nodiscard]] virtual common::Task<common::QxErrorPtr> init() = 0;
  // Replaces the current source; completes once the new one is listened to.
  [[nodiscard]] virtual common::Task<void> addDataSource(
      common::Stream<korvesta::VideoData> stream) = 0;
  // Forgets the source; the player keeps what it has.
  virtual void clearDataSource() = 0;
  [[nodiscard]] virtual common::Task<void> stop() = 0;

  // What the video view reads and listens to; only the controller sets them.
  // The player's texture id; none while there is no player or no picture.
  [[nodiscard]] virtual common::Observable<std::optional<std::int64_t>>& texture() = 0;
  // None from every attach or clear until the player reports a loaded stream.
  [[nodiscard]] virtual common::Observable<std::optional<VideoSize>>& videoSize() = 0;
  // The timestamp of the last VideoData consumed.
  [[nodiscard]] virtual common::Observable<std::int64_t>& timestamp() = 0;
};

}  // namespace lumvane::video_gate
