#include "lumvane/app/widgets/map/tile_map/tile_image_loader.h"

#include <chrono>
#include <utility>

namespace lumvane::tilemap {
namespace {

constexpr std::chrono::seconds kTileTimeout{10};
constexpr int kHttpOk = 200;

}  // namespace

TileImageLoader::TileImageLoader(HttpClientOptions options) : client_(std::move(options)) {}

void TileImageLoader::load(const TileImageSource& source, Done done) {
  scope_.spawn(fetch(source, std::move(done)));
}

common::Task<void> TileImageLoader::fetch(TileImageSource source, Done done) {
  if (source.kind == TileImageSource::Kind::file) {
    // Answered on a later turn like a network tile, so a layer never sees a reply inside its
    // own update.
    co_await common::sleep(common::Duration::zero());
    QImage image(QString::fromStdString(source.location));
    done(image.isNull() ? std::nullopt : std::optional<QImage>(std::move(image)));
    co_return;
  }
  auto [response, error] = co_await client_.get(source.location, kTileTimeout, source.headers);
  if (!response || response->status != kHttpOk) {
    done(std::nullopt);
    co_return;
  }
  QImage image = QImage::fromData(response->body);
  done(image.isNull() ? std::nullopt : std::optional<QImage>(std::move(image)));
}

}  // namespace lumvane::tilemap
