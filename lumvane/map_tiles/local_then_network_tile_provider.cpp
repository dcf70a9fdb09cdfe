/*
 * Picks the source of a map tile image. The tile's coordinates are filled into the offline path
 * template, and if a file exists there its path is returned. Otherwise the layer's own URL
 * template is filled and returned together with the configured headers.
 */
#include "lumvane/map_tiles/local_then_network_tile_provider.h"

#include <QFileInfo>
#include <QUrl>

#include <string_view>
#include <utility>

namespace lumvane {

namespace {

std::string fill(std::string text, const MapTileCoordinates& coordinates) {
  // The search resumes behind the inserted text, so a replacement is never scanned again and every
  // occurrence of a placeholder is filled.
  const auto replace = [&text](std::string_view from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  };
  replace("{z}", std::to_string(coordinates.z));
  replace("{x}", std::to_string(coordinates.x));
  replace("{y}", std::to_string(coordinates.y));
  return text;
}

}  // namespace

LocalThenNetworkTileProvider::LocalThenNetworkTileProvider(
    std::string offlineTemplate, std::map<std::string, std::string> headers)
    : offlineTemplate_(std::move(offlineTemplate)), headers_(std::move(headers)) {}

std::string LocalThenNetworkTileProvider::localTilePath(
    const MapTileCoordinates& coordinates) const {
  const std::string filled = fill(offlineTemplate_, coordinates);
  // The template may be a plain path or a file URL. Only a valid URL with the file scheme is
  // converted; anything else is used as a path unchanged.
  const QUrl uri(QString::fromStdString(filled), QUrl::StrictMode);
  if (uri.isValid() && uri.scheme() == QLatin1String("file")) {
    return uri.toLocalFile().toStdString();
  }
  return filled;
}

TileImageSource LocalThenNetworkTileProvider::getImage(const MapTileCoordinates& coordinates,
                                                       const TileLayerOptions& options) const {
  std::string path = localTilePath(coordinates);
  // Checked on each call, so a tile stored or deleted later changes the next answer. A folder of
  // that name does not count.
  if (QFileInfo(QString::fromStdString(path)).isFile()) {
    return TileImageSource{TileImageSource::Kind::file, std::move(path), {}};
  }
  std::string url = fill(options.urlTemplate, coordinates);
  // The erase pulls the rest of the text to the same index, so the search goes on from there
  // without a step.
  for (std::size_t at = url.find("{s}"); at != std::string::npos; at = url.find("{s}", at)) {
    url.erase(at, 3);
  }
  return TileImageSource{TileImageSource::Kind::network, std::move(url), headers_};
}

}  // namespace lumvane
