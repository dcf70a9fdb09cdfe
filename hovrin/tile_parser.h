#pragma once

#include <cstdint>
#include <span>

#include "common/errors/error_types.h"
#include "hovrin/tile_data.h"

namespace hovrin {

// Parses an elevation tile file (".ddm"): n x n little-endian 32-bit floats and nothing else,
// n being the square root of the count. Fails with an InternalError when the length is not a
// multiple of 4 or the count is not a square. The tile gets an empty no-data set.
[[nodiscard]] common::Result<TileData> parseDDM(std::span<const std::uint8_t> bytes);

}  // namespace hovrin
