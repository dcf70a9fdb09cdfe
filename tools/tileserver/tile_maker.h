#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

#include "tools/tileserver/hills.h"

namespace tiles {

// Samples per edge of an elevation tile: 16 KiB per tile, as the station's size estimate assumes.
inline constexpr std::int64_t kElevationSamples = 64;
inline constexpr int kMapTilePixels = 256;

// The elevation tile (z, x, y) of the hills: n x n little-endian 32-bit floats, row-major from
// the north-west corner, both edges included.
[[nodiscard]] QByteArray elevationTile(const Hills& hills, std::int64_t z, std::int64_t x,
                                       std::int64_t y, std::int64_t n = kElevationSamples);

// A PNG map tile that shows where it is: a grid, its z/x/y and the latitude and longitude of its
// north-west corner, in a colour per layer so that the layer switch can be seen.
[[nodiscard]] QByteArray mapTile(const QString& layer, std::int64_t z, std::int64_t x,
                                 std::int64_t y);

}  // namespace tiles
