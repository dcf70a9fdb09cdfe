/*
 * Stands in for the live player until live media is first asked for. DeferredLivePlayer records
 * the settings it is given, and makePlayer then takes the entry from moduleEntry, replays the
 * records into the new player and mirrors its texture, picture and status changes into observables
 * of its own. From then on calls go straight through. makeModuleLivePlayer checks only that the
 * file exists, so a module that is there but does not load shows up later, as a log line and a
 * player that keeps reporting no media.
 */
#include "lumvane/video_gate/player/live_player_module.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QString>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/async/subscription.h"
#include "common/logger/logger.h"

namespace lumvane::video_gate {
namespace {

using MakePlayer = decltype(&lumvane_make_live_player);

constexpr std::string_view kLiveMedia = "stream:live";

// Next to the executable when a copy is placed there, else where the build put it.
QString modulePath() {
  // The executable's directory is known only once an application object exists; before that the
  // build's path is the answer.
  if (QCoreApplication::instance() != nullptr) {
    const QString besideExecutable = QCoreApplication::applicationDirPath() +
                                     QStringLiteral("/" LUMVANE_LIVE_PLAYER_MODULE_NAME);
    if (QFileInfo::exists(besideExecutable)) {
      return besideExecutable;
    }
  }
  return QStringLiteral(LUMVANE_LIVE_PLAYER_MODULE_DIR "/" LUMVANE_LIVE_PLAYER_MODULE_NAME);
}

// The module's entry, loaded once per process; null when it cannot be loaded (logged once).
MakePlayer moduleEntry() {
  static std::once_flag loaded;
  static MakePlayer make = nullptr;
  // A failed load is remembered like a good one: later calls return null at once, without another
  // attempt or log line.
  std::call_once(loaded, [] {
    // Destroying a QLibrary does not unload what it loaded, so the resolved pointer outlives this
    // local object.
    QLibrary library(modulePath());
    if (library.load()) {
      make = reinterpret_cast<MakePlayer>(library.resolve("lumvane_make_live_player"));
    }
    // Covers both a library that did not load and one that lacks the entry.
    if (make == nullptr) {
      common::logError(common::lcVideo(),
                       "Cannot load the video player: " + library.errorString().toStdString());
    }
  });
  return make;
}

class DeferredLivePlayer final : public VideoPlayer {
 public:
  DeferredLivePlayer() : texture_(std::nullopt), picture_(nullptr) {}

  void setPlaybackState(PlaybackState state) override {
    if (player_) {
      player_->setPlaybackState(state);
    } else {
      // Only the latest state matters for the replay, so each call overwrites the one before.
      playbackState_ = state;
    }
  }

  [[nodiscard]] MediaStatus mediaStatus() const override {
    return player_ ? player_->mediaStatus() : media_status::noMedia;
  }
  [[nodiscard]] common::Stream<MediaStatusChange> mediaStatusChanges() const override {
    // The stream is this object's own, so listeners can subscribe before there is a player and
    // stay subscribed when it comes.
    return statusChanges_.stream();
  }

  [[nodiscard]] common::QxErrorPtr setGlobalOption(std::string_view name,
                                                   std::string_view value) override {
    if (player_) {
      return player_->setGlobalOption(name, value);
    }
    // The views may not outlive the call, so both strings are copied. Repeated names are kept, in
    // order, and the replay sets them again just as the caller did.
    globalOptions_.emplace_back(name, value);
    return nullptr;
  }
  void setBufferRange(int minimum, int maximum, bool drop) override {
    if (player_) {
      player_->setBufferRange(minimum, maximum, drop);
    } else {
      bufferRange_ = BufferRange{minimum, maximum, drop};
    }
  }
  [[nodiscard]] common::QxErrorPtr setProperty(std::string_view name,
                                               std::string_view value) override {
    if (player_) {
      return player_->setProperty(name, value);
    }
    properties_.emplace_back(name, value);
    return nullptr;
  }

  void setMedia(std::string_view media) override {
    // Before the player is made, other media, "" included, is dropped, as nothing is open yet.
    // After a failed load each "stream:live" comes back here and costs only the remembered null.
    if (!player_ && media == kLiveMedia) {
      makePlayer();
    }
    if (player_) {
      player_->setMedia(media);
    }
  }
  [[nodiscard]] MediaInfo mediaInfo() const override {
    return player_ ? player_->mediaInfo() : MediaInfo();
  }

  [[nodiscard]] const common::Observable<std::optional<std::int64_t>>& texture() const override {
    // Callers keep one observable throughout, because the player's own values are copied into it.
    return texture_;
  }
  void updateTexture() override {
    if (player_) {
      player_->updateTexture();
    }
  }
  [[nodiscard]] const common::Observable<PicturePtr>& picture() const override { return picture_; }
  [[nodiscard]] std::unique_ptr<PictureScaler> makeScaler() const override {
    return player_ ? player_->makeScaler() : nullptr;
  }

  void setFormatHint(korvesta::VideoFormat format) override {
    if (player_) {
      player_->setFormatHint(format);
    } else {
      formatHint_ = format;
    }
  }
  bool append(const std::uint8_t* data, std::size_t length, int options) override {
    // Bytes that come before the player exists are refused, not stored.
    return player_ && player_->append(data, length, options);
  }

 private:
  struct BufferRange {
    int minimum = 0;
    int maximum = 0;
    bool drop = false;
  };
  using Option = std::pair<std::string, std::string>;

  void makePlayer() {
    const MakePlayer make = moduleEntry();
    if (make == nullptr) {
      return;
    }
    player_.reset(make());
    // The replay ends before setMedia passes "stream:live" on, so the stream opens with every
    // setting in place. The caller was already told nullptr for these, so a refusal can only be
    // logged, and the remaining settings are still applied.
    for (const auto& [name, value] : globalOptions_) {
      logRefusal(player_->setGlobalOption(name, value));
    }
    if (bufferRange_) {
      player_->setBufferRange(bufferRange_->minimum, bufferRange_->maximum, bufferRange_->drop);
    }
    for (const auto& [name, value] : properties_) {
      logRefusal(player_->setProperty(name, value));
    }
    if (formatHint_) {
      player_->setFormatHint(*formatHint_);
    }
    // Sent even if nobody set a state; the player then gets notRunning.
    player_->setPlaybackState(playbackState_);
    textureSub_ = player_->texture().listen(
        [this](const std::optional<std::int64_t>& texture) { texture_.set(texture); });
    // The player may hold a value from before the listener was attached, so the current one is
    // copied as well; the same goes for the picture.
    texture_.set(player_->texture().value());
    pictureSub_ =
        player_->picture().listen([this](const PicturePtr& picture) { picture_.set(picture); });
    picture_.set(player_->picture().value());
    // No current status is copied here, since mediaStatus() asks the player directly.
    statusSub_ = player_->mediaStatusChanges().listen(
        [this](const MediaStatusChange& change) { statusChanges_.add(change); });
  }

  static void logRefusal(const common::QxErrorPtr& error) {
    if (error) {
      common::logError(common::lcVideo(), "The video player refused a setting", error);
    }
  }

  PlaybackState playbackState_ = PlaybackState::notRunning;
  std::vector<Option> globalOptions_;
  std::optional<BufferRange> bufferRange_;
  std::vector<Option> properties_;
  std::optional<korvesta::VideoFormat> formatHint_;
  common::StreamController<MediaStatusChange> statusChanges_;
  common::Observable<std::optional<std::int64_t>> texture_;
  common::Observable<PicturePtr> picture_;
  std::unique_ptr<VideoPlayer> player_;
  // After the player: they end before it goes.
  common::Subscription textureSub_;
  common::Subscription pictureSub_;
  common::Subscription statusSub_;
};

}  // namespace

common::Result<std::unique_ptr<VideoPlayer>> makeModuleLivePlayer() {
  const QString path = modulePath();
  if (!QFileInfo::exists(path)) {
    return common::InternalError::create("no video player module at " + path.toStdString());
  }
  return std::unique_ptr<VideoPlayer>(std::make_unique<DeferredLivePlayer>());
}

}  // namespace lumvane::video_gate
