/*
 * Turns a tile source into a decoded image or nullopt, from a file or over HTTP. Each load becomes
 * a coroutine in the loader's task scope, and each path that runs to its end calls the callback
 * once, logging the reason first when there is no image.
 */
#include "lumvane/app/map/tile_map/tile_image_loader.h"

#include <QUrl>

#include <chrono>
#include <string>
#include <utility>

#include "common/logger/logger.h"

namespace lumvane::tilemap {
namespace {

constexpr std::chrono::seconds kTileTimeout{10};
constexpr int kHttpOk = 200;

// A tile's address for the log, without its query and user part, which may carry a key.
std::string loggedLocation(const TileImageSource& source) {
  if (source.kind == TileImageSource::Kind::file) {
    return source.location;
  }
  return QUrl(QString::fromStdString(source.location))
      .adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment)
      .toString()
      .toStdString();
}

}  // namespace

TileImageLoader::TileImageLoader(HttpClientOptions options) : client_(std::move(options)) {}

void TileImageLoader::load(const TileImageSource& source, Done done) {
  scope_.spawn(fetch(source, std::move(done)));
}

// Source and callback are taken by value because the coroutine outlives the call to load: the
// caller's source may be gone by the time the fetch resumes.
common::Task<void> TileImageLoader::fetch(TileImageSource source, Done done) {
  if (source.kind == TileImageSource::Kind::file) {
    // Answered on a later turn like a network tile, so a layer never sees a reply inside its
    // own update.
    co_await common::sleep(common::Duration::zero());
    QImage image(QString::fromStdString(source.location));
    if (image.isNull()) {
      logFailure(source, "unreadable image file");
      done(std::nullopt);
      co_return;
    }
    done(std::move(image));
    co_return;
  }
  auto [response, error] = co_await client_.get(source.location, kTileTimeout, source.headers);
  if (!response) {
    logFailure(source, error ? error->internalMessage() : std::string("no answer"));
    done(std::nullopt);
    co_return;
  }
  // A response only means that the server answered. An error page is turned away here by its
  // status, before its body is tried as an image.
  if (response->status != kHttpOk) {
    logFailure(source, "HTTP status " + std::to_string(response->status));
    done(std::nullopt);
    co_return;
  }
  QImage image = QImage::fromData(response->body);
  if (image.isNull()) {
    logFailure(source, "the body is no image");
    done(std::nullopt);
    co_return;
  }
  done(std::move(image));
}

void TileImageLoader::logFailure(const TileImageSource& source, const std::string& reason) {
  // The limiter holds back only the log line; the caller still gets its nullopt for each failed
  // tile.
  if (const auto suppressed = failureLines_.allow()) {
    common::logError(
        common::lcMap(),
        common::withSuppressedNote(
            "Map tile failed to load: " + loggedLocation(source) + ": " + reason, *suppressed));
  }
}

}  // namespace lumvane::tilemap
