#pragma once

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/async/scheduler.h"
#include "lumvane/app/map/tile_map/map_camera.h"
#include "lumvane/map_tiles/tile_provider.h"

namespace lumvane::tilemap {

struct TileLayerSettings {
  int minNativeZoom = 8;
  int maxNativeZoom = 17;
  // Tiles kept beyond the view before they are dropped, and tiles loaded ahead of a pan.
  int keepBuffer = 2;
  int panBuffer = 1;
  common::Duration fadeIn = std::chrono::milliseconds(100);
};

// An inclusive block of tiles of one zoom, clamped to the world.
struct TileRange {
  std::int64_t z = 0;
  std::int64_t minX = 0;
  std::int64_t minY = 0;
  std::int64_t maxX = -1;
  std::int64_t maxY = -1;

  [[nodiscard]] bool contains(const MapTileCoordinates& tile) const noexcept;
  [[nodiscard]] TileRange grown(std::int64_t tiles) const noexcept;
  [[nodiscard]] std::int64_t count() const noexcept;
};

// The zoom of the tiles drawn for a camera: its zoom rounded, within the native range.
[[nodiscard]] int tileZoomFor(const MapCamera& camera, const TileLayerSettings& settings);
// The tiles that cover the viewport.
[[nodiscard]] TileRange visibleTileRange(const MapCamera& camera,
                                         const TileLayerSettings& settings);

// One number per tile of zooms up to 29.
[[nodiscard]] std::uint64_t tileKey(const MapTileCoordinates& coordinates) noexcept;

// Decoded tile images by source location within a budget of their pixel bytes, least recently
// used dropped first. Counted in bytes, not images: a tile may be of any size, and its pixels are
// what a long pan fills memory with. An image larger than the whole budget is not kept.
class TileImageCache {
 public:
  explicit TileImageCache(std::size_t capacityBytes) : capacityBytes_(capacityBytes) {}

  [[nodiscard]] std::optional<QImage> find(const std::string& location);
  void insert(const std::string& location, QImage image);
  void evict(const std::string& location);
  // A new budget; the least recently used images go until the rest fits.
  void setCapacity(std::size_t capacityBytes);
  [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
  [[nodiscard]] std::size_t bytes() const noexcept { return bytes_; }

 private:
  using Entry = std::pair<std::string, QImage>;
  void eraseEntry(std::list<Entry>::iterator entry);
  // Drops the least recently used images until the rest take at most `bytes`.
  void shrinkTo(std::size_t bytes);

  std::size_t capacityBytes_;
  std::size_t bytes_ = 0;
  std::list<Entry> order_;
  std::unordered_map<std::string, std::list<Entry>::iterator> entries_;
};

// Which tiles of a raster layer exist for the camera and in what state. A tile asks the provider
// where its image is once, when it is created; a failed tile is not asked for again until it has
// left the view and is created anew. Loading is the owner's: `request` starts it and `finish`
// reports it.
class TileLayerState {
 public:
  enum class Status { loading, ready, failed };

  struct Tile {
    MapTileCoordinates coordinates;
    TileImageSource source;
    Status status = Status::loading;
    QImage image;
    common::Duration readyAt{};
  };

  using Request = std::function<void(const MapTileCoordinates&, const TileImageSource&)>;

  TileLayerState(const TileProvider& provider, TileLayerOptions options, TileLayerSettings settings,
                 TileImageCache& cache, Request request);

  // Brings the tile set to the camera; `now` starts the fade of tiles found in the image cache.
  void update(const MapCamera& camera, common::Duration now);
  // The outcome of a request; ignored when the tile is gone. A failed image leaves the cache.
  void finish(const MapTileCoordinates& coordinates, std::optional<QImage> image,
              common::Duration now);

  [[nodiscard]] const Tile* find(const MapTileCoordinates& coordinates) const;
  [[nodiscard]] std::size_t size() const noexcept { return tiles_.size(); }
  [[nodiscard]] const TileRange& visible() const noexcept { return visible_; }
  // 0 to 1 along the fade-in.
  [[nodiscard]] double opacity(const Tile& tile, common::Duration now) const;
  template <typename Visit>
  void forEach(Visit&& visit) const {
    for (const auto& [key, tile] : tiles_) {
      visit(tile);
    }
  }

 private:
  void create(const MapTileCoordinates& coordinates, common::Duration now);

  const TileProvider& provider_;
  TileLayerOptions options_;
  TileLayerSettings settings_;
  TileImageCache& cache_;
  Request request_;
  std::unordered_map<std::uint64_t, Tile> tiles_;
  TileRange visible_;
};

}  // namespace lumvane::tilemap
