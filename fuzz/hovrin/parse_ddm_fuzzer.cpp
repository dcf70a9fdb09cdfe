#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "hovrin/mercator.h"
#include "hovrin/tile_parser.h"

namespace {

// Takes the next 8 bytes as a double (any bit pattern), or 0 when the input has run out.
double takeDouble(std::span<const std::uint8_t>& input) {
  double value = 0.0;
  if (input.size() >= sizeof value) {
    std::memcpy(&value, input.data(), sizeof value);
    input = input.subspan(sizeof value);
  }
  return value;
}

}  // namespace

// The first 24 bytes give a fraction pair and a longitude for lookups; the rest is a tile file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  const double fx = takeDouble(input);
  const double fy = takeDouble(input);
  const double longitude = takeDouble(input);

  const auto coordinates = hovrin::tileXYZ(14, fx, longitude);
  const auto fraction = hovrin::tileFrac(coordinates.x, coordinates.y, fx, longitude);

  const auto [tile, error] = hovrin::parseDDM(input);
  if ((tile.has_value()) == (error != nullptr)) {
    __builtin_trap();
  }
  if (tile) {
    for (const auto& [x, y] : {std::pair{fx, fy}, std::pair{fraction.x, fraction.y},
                               std::pair{fy, fx}, std::pair{1.0, 1.0}}) {
      const auto lookup = tile->heightAtFrac(x, y);
      if (lookup.valid ? !std::isfinite(lookup.height) : lookup.height != 0.0) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
