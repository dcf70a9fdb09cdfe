#pragma once

#include <span>
#include <vector>

#include "tools/simdrone/wire.h"

namespace simdrone {

// One picture of an H.264 Annex B stream: its NAL units with their start codes, as a player's
// live stream takes them, parameter sets included where the encoder put them.
struct AccessUnit {
  Bytes bytes;
  bool keyFrame = false;
};

// Cuts an Annex B stream into pictures: a picture begins with a parameter set, SEI or delimiter
// after a slice, or with a slice whose first macroblock is 0. Bytes before the first start code
// are dropped.
[[nodiscard]] std::vector<AccessUnit> splitAccessUnits(std::span<const std::uint8_t> stream);

}  // namespace simdrone
