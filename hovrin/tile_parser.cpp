/*
 * Decodes a tile file into a TileData. The length is checked first, then the sample count, and
 * only then are the floats assembled and handed over.
 */
#include "hovrin/tile_parser.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace hovrin {

common::Result<TileData> parseDDM(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) {
    return common::InternalError::create("DDM: payload not multiple of float32: " +
                                         std::to_string(bytes.size()));
  }
  const std::size_t count = bytes.size() / 4;
  // Every count that fits in memory is exact in a double's 53 bits, and so is its root's square.
  const auto side = static_cast<std::size_t>(std::llround(std::sqrt(static_cast<double>(count))));
  // The root is rounded to the nearest integer, so squaring it back is the real test: 15 gives 4,
  // and 16 is not 15.
  if (side * side != count) {
    return common::InternalError::create("DDM: non-square grid: n=" + std::to_string(count) +
                                         " sqrt=" + std::to_string(side));
  }
  std::vector<float> heights(count);
  for (std::size_t k = 0; k < count; ++k) {
    std::uint32_t bits = 0;
    // Starts from the last of the four bytes, so the first ends up lowest on a host of either byte
    // order.
    for (std::size_t b = 4; b > 0; --b) {
      bits = (bits << 8) | bytes[4 * k + b - 1];
    }
    heights[k] = std::bit_cast<float>(bits);
  }
  // fromGrid cannot refuse here, because the check above made the count side * side.
  return std::move(*TileData::fromGrid(static_cast<std::int64_t>(side), std::move(heights)));
}

}  // namespace hovrin
