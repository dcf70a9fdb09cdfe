/*
 * Stands in for a real player in controller tests and keeps a written trace of how it was driven.
 * Calls that drive the player append one line of text to a vector the test owns, so a test can
 * compare whole sequences; getters and the test's own setters leave no line. The test scripts the
 * answers: status changes, media info, the next texture, refused appends and failing setters.
 * Appended data is kept both as a copy and as the address it came from.
 */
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
#include "lumvane/video_gate/player/video_player.h"

namespace lumvane::video_gate::testing {

// A player that writes every call it gets into `calls` and behaves as a live player would:
// opening "stream:live" makes it loading at once, clearing the media leaves it with none.
class FakeVideoPlayer final : public VideoPlayer {
 public:
  // The vector is held by reference, so it must outlive the player.
  explicit FakeVideoPlayer(std::vector<std::string>& calls) : calls_(calls) {}

  void setPlaybackState(PlaybackState state) override {
    calls_.push_back("state " + std::string(stateName(state)));
  }

  [[nodiscard]] MediaStatus mediaStatus() const override { return status_; }
  [[nodiscard]] common::Stream<MediaStatusChange> mediaStatusChanges() const override {
    return changes_.stream();
  }
  // Reports a change on the next turn, as a player does.
  void changeStatus(MediaStatus now) {
    // The event is built while status_ still holds the old status; swapped, both fields would
    // carry the new one.
    changes_.add(MediaStatusChange{now, status_});
    status_ = now;
  }
  void setStatusSilently(MediaStatus status) { status_ = status; }

  common::QxErrorPtr setGlobalOption(std::string_view name, std::string_view value) override {
    return record("option", name, value);
  }
  void setBufferRange(int minimum, int maximum, bool drop) override {
    // For example, setBufferRange(100, 500, true) writes "buffer 100 500 drop".
    calls_.push_back("buffer " + std::to_string(minimum) + " " + std::to_string(maximum) +
                     (drop ? " drop" : " keep"));
  }
  common::QxErrorPtr setProperty(std::string_view name, std::string_view value) override {
    return record("property", name, value);
  }

  void setMedia(std::string_view media) override {
    calls_.push_back("media '" + std::string(media) + "'");
    // The status changes here without an event on the stream; a test that needs one calls
    // changeStatus.
    status_ = media.empty() ? media_status::noMedia : media_status::loading;
  }
  [[nodiscard]] MediaInfo mediaInfo() const override { return info_; }
  void setMediaInfo(MediaInfo info) { info_ = std::move(info); }

  [[nodiscard]] const common::Observable<std::optional<std::int64_t>>& texture() const override {
    return texture_;
  }
  void updateTexture() override {
    calls_.push_back("updateTexture");
    // Publishes what setNextTexture left last and does not use it up; before any such call that is
    // nullopt.
    texture_.set(nextTexture_);
  }
  void setNextTexture(std::optional<std::int64_t> texture) { nextTexture_ = texture; }
  [[nodiscard]] const common::Observable<PicturePtr>& picture() const override { return picture_; }
  [[nodiscard]] std::unique_ptr<PictureScaler> makeScaler() const override { return nullptr; }

  void setFormatHint(korvesta::VideoFormat format) override {
    calls_.push_back("format " + korvesta::toString(format));
  }
  bool append(const std::uint8_t* data, std::size_t length, int options) override {
    calls_.push_back("append " + std::to_string(length) + " options " + std::to_string(options));
    // A refused append is recorded too. The bytes are copied because the caller's buffer may not
    // outlive the call; the address beside them is for comparing, not for reading.
    appended_.emplace_back(data, data + length);
    appendedFrom_.push_back(data);
    return acceptAppends_;
  }
  void refuseAppends() { acceptAppends_ = false; }
  [[nodiscard]] const std::vector<std::vector<std::uint8_t>>& appended() const { return appended_; }
  [[nodiscard]] const std::vector<const std::uint8_t*>& appendedFrom() const {
    return appendedFrom_;
  }

  // The setter call of this name answers with an error.
  void failOn(std::string name) { failing_ = std::move(name); }

 private:
  static std::string_view stateName(PlaybackState state) {
    switch (state) {
      case PlaybackState::notRunning:
        return "notRunning";
      case PlaybackState::stopped:
        return "stopped";
      case PlaybackState::playing:
        return "playing";
    }
    // Reached only by a value that is none of the three enumerators above.
    return "?";
  }

  common::QxErrorPtr record(std::string_view kind, std::string_view name, std::string_view value) {
    calls_.push_back(std::string(kind) + " " + std::string(name) + "=" + std::string(value));
    // The trace is written first, so a failing call shows up as well. The kind is not compared:
    // failOn("volume") fails an option and a property of that name alike.
    if (name == failing_) {
      return common::InternalError::create("Unknown " + std::string(kind) + " " +
                                           std::string(name));
    }
    return nullptr;
  }

  std::vector<std::string>& calls_;
  MediaStatus status_ = media_status::noMedia;
  common::StreamController<MediaStatusChange> changes_;
  MediaInfo info_;
  common::Observable<std::optional<std::int64_t>> texture_{std::nullopt,
                                                           common::NotifyPolicy::always};
  std::optional<std::int64_t> nextTexture_;
  common::Observable<PicturePtr> picture_{nullptr};
  bool acceptAppends_ = true;
  std::vector<std::vector<std::uint8_t>> appended_;
  std::vector<const std::uint8_t*> appendedFrom_;
  std::string failing_;
};

}  // namespace lumvane::video_gate::testing
