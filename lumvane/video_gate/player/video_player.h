#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/async/observable.h"
#include "common/async/stream.h"
#include "common/errors/error_types.h"
#include "korvesta/types/video/video.h"
#include "lumvane/video_gate/player/picture.h"

namespace lumvane::video_gate {

enum class PlaybackState { notRunning, stopped, playing };

// The player's media status, a set of bits.
using MediaStatus = std::uint32_t;
namespace media_status {
inline constexpr MediaStatus noMedia = 0;
inline constexpr MediaStatus unloaded = 1u << 0;
inline constexpr MediaStatus loading = 1u << 1;
inline constexpr MediaStatus loaded = 1u << 2;
inline constexpr MediaStatus end = 1u << 6;
// Any bit from 31 up marks the media invalid.
inline constexpr MediaStatus invalid = 1u << 31;
}  // namespace media_status

// "loading|loaded", "invalid", "none": for logs.
[[nodiscard]] std::string mediaStatusText(MediaStatus status);

struct MediaStatusChange {
  MediaStatus now = media_status::noMedia;
  MediaStatus before = media_status::noMedia;
};

struct VideoStreamInfo {
  int width = 0;
  int height = 0;
};

struct MediaInfo {
  std::vector<VideoStreamInfo> videoStreams;
};

// A player of encoded pictures appended to a live stream, rendering into a texture the user
// interface shows. Everything is called, and every notification arrives, on the event loop.
class VideoPlayer {
 public:
  virtual ~VideoPlayer() = default;

  virtual void setPlaybackState(PlaybackState state) = 0;

  [[nodiscard]] virtual MediaStatus mediaStatus() const = 0;
  // Every change of the media status, delivered on a later turn of the loop.
  [[nodiscard]] virtual common::Stream<MediaStatusChange> mediaStatusChanges() const = 0;

  // Errors for names or values the player does not know.
  [[nodiscard]] virtual common::QxErrorPtr setGlobalOption(std::string_view name,
                                                           std::string_view value) = 0;
  virtual void setBufferRange(int minimum, int maximum, bool drop) = 0;
  [[nodiscard]] virtual common::QxErrorPtr setProperty(std::string_view name,
                                                       std::string_view value) = 0;

  // "" clears the media; "stream:live" opens a live stream fed by append().
  virtual void setMedia(std::string_view media) = 0;
  [[nodiscard]] virtual MediaInfo mediaInfo() const = 0;

  // The texture id, none while the player has no picture to show.
  [[nodiscard]] virtual const common::Observable<std::optional<std::int64_t>>& texture() const = 0;
  virtual void updateTexture() = 0;
  // The picture shown now, none while there is none.
  [[nodiscard]] virtual const common::Observable<PicturePtr>& picture() const = 0;
  // A scaler of this player's pictures for a view to draw them with; none from a player that
  // has none (yet).
  [[nodiscard]] virtual std::unique_ptr<PictureScaler> makeScaler() const = 0;

  // How the appended bytes are encoded; the player picks its decoder by it.
  virtual void setFormatHint(korvesta::VideoFormat format) = 0;
  // Takes a copy of the bytes before it returns; false when it did not take them.
  virtual bool append(const std::uint8_t* data, std::size_t length, int options) = 0;
};

}  // namespace lumvane::video_gate
