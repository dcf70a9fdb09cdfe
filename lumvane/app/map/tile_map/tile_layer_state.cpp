/*
 * Works out which tiles a camera needs, tracks each from request to image, and keeps decoded
 * images within a byte budget. An update derives the visible block, drops tiles outside a wider
 * one, and creates those missing from the block to load, taking images from the cache or else
 * sending a request. The answer comes back through finish, which fills both the tile and the
 * cache.
 */
#include "lumvane/app/map/tile_map/tile_layer_state.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace lumvane::tilemap {

bool TileRange::contains(const MapTileCoordinates& tile) const noexcept {
  return tile.z == z && tile.x >= minX && tile.x <= maxX && tile.y >= minY && tile.y <= maxY;
}

TileRange TileRange::grown(std::int64_t tiles) const noexcept {
  // Zoom z has 2^z tiles a side, so at zoom 12 the last index is 4095.
  const std::int64_t last = (std::int64_t{1} << z) - 1;
  return {z, std::max<std::int64_t>(minX - tiles, 0), std::max<std::int64_t>(minY - tiles, 0),
          std::min(maxX + tiles, last), std::min(maxY + tiles, last)};
}

std::int64_t TileRange::count() const noexcept {
  // Each side is held at zero by itself, as two negative sides would multiply to a positive count.
  return std::max<std::int64_t>(maxX - minX + 1, 0) * std::max<std::int64_t>(maxY - minY + 1, 0);
}

int tileZoomFor(const MapCamera& camera, const TileLayerSettings& settings) {
  return std::clamp(static_cast<int>(std::lround(camera.zoom())), settings.minNativeZoom,
                    settings.maxNativeZoom);
}

TileRange visibleTileRange(const MapCamera& camera, const TileLayerSettings& settings) {
  const int z = tileZoomFor(camera, settings);
  // The camera's pixels are at its fractional zoom, so the tile size is scaled to match: at zoom
  // 12.4 tiles of zoom 12 are drawn 2^0.4, about 1.32, times their size.
  const double tileOnScreen = kTileSize * std::exp2(camera.zoom() - z);
  const QPointF topLeft = camera.topLeftPixel();
  const QSizeF viewport = camera.viewport();
  const auto first = [&](double pixel) {
    return static_cast<std::int64_t>(std::floor(pixel / tileOnScreen));
  };
  // The far edge is exclusive: a viewport ending on a tile edge does not need the next tile.
  const auto last = [&](double pixel) {
    return static_cast<std::int64_t>(std::ceil(pixel / tileOnScreen)) - 1;
  };
  // A view from 1998.5 to 2002.5 tiles gives first 1998 and last 2003 - 1 = 2002. Growing by zero
  // then only clamps the block to the world.
  const TileRange raw{z, first(topLeft.x()), first(topLeft.y()),
                      last(topLeft.x() + viewport.width()), last(topLeft.y() + viewport.height())};
  return raw.grown(0);
}

std::optional<QImage> TileImageCache::find(const std::string& location) {
  const auto found = entries_.find(location);
  if (found == entries_.end()) {
    return std::nullopt;
  }
  // Moves the entry to the front as the most recently used. Splicing relinks the node, so the
  // iterator held in the map stays valid.
  order_.splice(order_.begin(), order_, found->second);
  return found->second->second;
}

void TileImageCache::insert(const std::string& location, QImage image) {
  // The old image goes first, so its bytes are not counted twice. It goes even when the new one is
  // too large to keep, while other entries then stay. The size check also keeps the subtraction
  // below from wrapping round.
  evict(location);
  const auto imageBytes = static_cast<std::size_t>(std::max<qsizetype>(image.sizeInBytes(), 0));
  if (imageBytes > capacityBytes_) {
    return;
  }
  shrinkTo(capacityBytes_ - imageBytes);
  order_.emplace_front(location, std::move(image));
  entries_.emplace(location, order_.begin());
  bytes_ += imageBytes;
}

void TileImageCache::evict(const std::string& location) {
  const auto found = entries_.find(location);
  if (found != entries_.end()) {
    eraseEntry(found->second);
  }
}

void TileImageCache::setCapacity(std::size_t capacityBytes) {
  capacityBytes_ = capacityBytes;
  shrinkTo(capacityBytes_);
}

void TileImageCache::shrinkTo(std::size_t bytes) {
  while (!order_.empty() && bytes_ > bytes) {
    eraseEntry(std::prev(order_.end()));
  }
}

void TileImageCache::eraseEntry(std::list<Entry>::iterator entry) {
  bytes_ -= static_cast<std::size_t>(std::max<qsizetype>(entry->second.sizeInBytes(), 0));
  // The key is read from the list node, so the map entry must go before the node does.
  entries_.erase(entry->first);
  order_.erase(entry);
}

TileLayerState::TileLayerState(const TileProvider& provider, TileLayerOptions options,
                               TileLayerSettings settings, TileImageCache& cache, Request request)
    : provider_(provider),
      options_(std::move(options)),
      settings_(settings),
      cache_(cache),
      request_(std::move(request)) {}

std::uint64_t tileKey(const MapTileCoordinates& coordinates) noexcept {
  // Zooms up to 29 leave 29 bits for each index.
  return (static_cast<std::uint64_t>(coordinates.z) << 58) |
         (static_cast<std::uint64_t>(coordinates.x) << 29) |
         static_cast<std::uint64_t>(coordinates.y);
}

void TileLayerState::update(const MapCamera& camera, common::Duration now) {
  visible_ = visibleTileRange(camera, settings_);
  const TileRange keep = visible_.grown(settings_.keepBuffer);
  // The range check includes the zoom, so a change from 12 to 13 drops all the old tiles. A keep
  // buffer smaller than the pan buffer would drop tiles loaded ahead at the next update and ask
  // for them again.
  std::erase_if(tiles_, [&](const auto& entry) {
    const Tile& tile = entry.second;
    return !keep.contains(tile.coordinates) ||
           (tile.status == Status::failed && !visible_.contains(tile.coordinates));
  });
  const TileRange load = visible_.grown(settings_.panBuffer);
  for (std::int64_t y = load.minY; y <= load.maxY; ++y) {
    for (std::int64_t x = load.minX; x <= load.maxX; ++x) {
      const MapTileCoordinates coordinates{x, y, load.z};
      if (!tiles_.contains(tileKey(coordinates))) {
        create(coordinates, now);
      }
    }
  }
}

void TileLayerState::create(const MapTileCoordinates& coordinates, common::Duration now) {
  Tile tile;
  tile.coordinates = coordinates;
  tile.source = provider_.getImage(coordinates, options_);
  std::optional<QImage> cached = cache_.find(tile.source.location);
  const bool needsLoad = !cached.has_value();
  if (cached) {
    tile.status = Status::ready;
    tile.image = std::move(*cached);
    tile.readyAt = now;
  }
  // The tile is stored before the request goes out, so that an answer given within the call would
  // already find it. The source is read from the map because the local tile has been moved from.
  const auto [at, inserted] = tiles_.emplace(tileKey(coordinates), std::move(tile));
  if (needsLoad) {
    request_(coordinates, at->second.source);
  }
}

void TileLayerState::finish(const MapTileCoordinates& coordinates, std::optional<QImage> image,
                            common::Duration now) {
  const auto found = tiles_.find(tileKey(coordinates));
  // If a tile was dropped and created anew while its first request ran, the first answer settles
  // it and the second is ignored here.
  if (found == tiles_.end() || found->second.status != Status::loading) {
    return;
  }
  Tile& tile = found->second;
  if (!image || image->isNull()) {
    cache_.evict(tile.source.location);
    tile.status = Status::failed;
    return;
  }
  // The cache gets its copy before the image is moved into the tile; the two share their pixels,
  // as QImage copies do.
  cache_.insert(tile.source.location, *image);
  tile.image = std::move(*image);
  tile.status = Status::ready;
  tile.readyAt = now;
}

const TileLayerState::Tile* TileLayerState::find(const MapTileCoordinates& coordinates) const {
  const auto found = tiles_.find(tileKey(coordinates));
  return found == tiles_.end() ? nullptr : &found->second;
}

double TileLayerState::opacity(const Tile& tile, common::Duration now) const {
  if (tile.status != Status::ready) {
    return 0.0;
  }
  // A fade of zero would divide by zero below. With 100 ms, a tile ready at 500 ms is at 0.5 at
  // 550 ms and stays at 1 from 600 ms on.
  if (settings_.fadeIn <= common::Duration::zero()) {
    return 1.0;
  }
  const double done = static_cast<double>((now - tile.readyAt).count()) /
                      static_cast<double>(settings_.fadeIn.count());
  return std::clamp(done, 0.0, 1.0);
}

}  // namespace lumvane::tilemap
