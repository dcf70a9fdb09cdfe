#pragma once

#include <cstdint>
#include <optional>

namespace hovrin {

// The column and row of a tile of the Web-Mercator XYZ scheme at some zoom: x eastward from
// longitude -180, y southward from the projection's northern edge.
struct TileCoordinates {
  std::int64_t x = 0;
  std::int64_t y = 0;

  bool operator==(const TileCoordinates&) const = default;
};

// A point's position inside its tile, 0 at the west or north edge; [0, 1) inside the tile.
struct TileFraction {
  double x = 0.0;
  double y = 0.0;

  bool operator==(const TileFraction&) const = default;
};

inline constexpr std::int64_t kDefaultTileZoom = 14;

// The tile holding a point (degrees, north and east positive). The latitude is clamped to
// +-85.05112878, a little beyond the projection's edge, so latitude 85.05112878 gives row -1;
// columns and rows are not clamped to the zoom's range. A coordinate that is not a number gives
// 0, one beyond the integer range its nearest end.
[[nodiscard]] TileCoordinates tileXYZ(std::int64_t zoom, double latitude, double longitude);

// The position of a point inside tile (x, y); the latitude is not clamped.
[[nodiscard]] TileFraction tileFrac(std::int64_t x, std::int64_t y, double latitude,
                                    double longitude, std::int64_t zoom = kDefaultTileZoom);

// The tile holding a point and the point's position inside it, exactly as tileXYZ and tileFrac
// give them, projecting the point once.
struct TilePosition {
  TileCoordinates tile;
  TileFraction fraction;
};
[[nodiscard]] TilePosition tilePosition(std::int64_t zoom, double latitude, double longitude);

// The projection inside one tile of zoom 14 or finer, for runs of points in that tile: the
// column position as tileFrac computes it, the row position from a quartic about the tile's
// middle latitude, which stays within 1e-9 of a tile of the exact one, with no transcendental
// function per point.
class TileNeighbourhood {
 public:
  static constexpr std::int64_t kMinZoom = 14;

  // `zoom` is kMinZoom or more.
  TileNeighbourhood(std::int64_t zoom, TileCoordinates tile);

  // The point's position in the tile, or nothing when it lies outside it (or is not a number).
  [[nodiscard]] std::optional<TileFraction> fractionOf(double latitude, double longitude) const;

 private:
  double n_;
  TileCoordinates tile_;
  double middleLatitude_;
  // Row position = rowAtMiddle_ + d (slope_ + d (curve_ + d (bend_ + d twist_))), d degrees
  // from the middle.
  double rowAtMiddle_;
  double slope_;
  double curve_;
  double bend_;
  double twist_;
};

}  // namespace hovrin
