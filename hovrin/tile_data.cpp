/*
 * Holds a square grid of samples and answers heights at fractional positions in it. The shape is
 * checked once, in fromGrid, and the lookup relies on that when it indexes the samples. A lookup
 * scales the fraction to sample units, picks a cell, and then blends its four corners or, if
 * isNoData rules some out, averages the rest.
 */
#include "hovrin/tile_data.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace hovrin {

TileData::TileData(std::int64_t n, std::vector<float> heights, std::vector<double> noDataValues)
    : n_(n), heights_(std::move(heights)), noDataValues_(std::move(noDataValues)) {}

std::optional<TileData> TileData::fromGrid(std::int64_t n, std::vector<float> heights,
                                           std::vector<double> noDataValues) {
  // A negative n wraps to a large side here and is refused by its own test below. Zero is handled
  // apart because it would be a divisor. For n = 3, 9 samples leave remainder 0 and quotient 3.
  const auto side = static_cast<std::uint64_t>(n);
  // Compared without forming n * n, which could overflow.
  const bool square =
      n == 0 ? heights.empty() : heights.size() % side == 0 && heights.size() / side == side;
  if (n < 0 || !square) {
    return std::nullopt;
  }
  return TileData(n, std::move(heights), std::move(noDataValues));
}

// NaN equals nothing, so the search could not find it, and the finite test has to. Listed values
// are compared exactly with widened floats: -9999 matches, but a double 0.1 would not match a
// float 0.1.
bool TileData::isNoData(double value) const noexcept {
  return !std::isfinite(value) ||
         std::find(noDataValues_.begin(), noDataValues_.end(), value) != noDataValues_.end();
}

HeightLookup TileData::heightAtFrac(double fractionX, double fractionY) const noexcept {
  // Below 2 x 2 there is no cell, and the upper bound passed to std::clamp would fall below the
  // lower one.
  if (n_ <= 1) {
    return {};
  }
  const double d = static_cast<double>(n_ - 1);
  const double scaledX = fractionX * d;
  const double scaledY = fractionY * d;
  if (!std::isfinite(scaledX) || !std::isfinite(scaledY)) {
    return {};
  }
  // Clamped as doubles so that the conversion is always defined.
  const double last = static_cast<double>(n_ - 2);
  // Cells start at n - 2 at most, so i + 1 and j + 1 stay in the grid: with n = 3, fraction 1
  // scales to 2 and gives cell 1 with tx = 1. Only the cell is clamped, so outside the tile tx or
  // ty leaves [0, 1] and the blend extrapolates.
  const double cellX = std::clamp(std::floor(scaledX), 0.0, last);
  const double cellY = std::clamp(std::floor(scaledY), 0.0, last);
  const auto i = static_cast<std::int64_t>(cellX);
  const auto j = static_cast<std::int64_t>(cellY);

  const std::array<double, 4> samples = {height(i, j), height(i + 1, j), height(i, j + 1),
                                         height(i + 1, j + 1)};
  const double tx = scaledX - cellX;
  const double ty = scaledY - cellY;
  const auto bilinear = [&] {
    const auto [h00, h10, h01, h11] = samples;
    return (1 - ty) * (h00 * (1 - tx) + h10 * tx) + ty * ((1 - tx) * h01 + tx * h11);
  };
  double result = 0.0;
  // Widened floats cannot overflow in a sum of four, so the sum is finite exactly when every
  // sample is: the usual tile takes this path.
  if (noDataValues_.empty() && std::isfinite(samples[0] + samples[1] + samples[2] + samples[3])) {
    result = bilinear();
  } else {
    double sum = 0.0;
    int validCount = 0;
    for (const double sample : samples) {
      if (!isNoData(sample)) {
        sum += sample;
        ++validCount;
      }
    }
    if (validCount == 0) {
      return {};
    }
    // With a corner missing the position in the cell no longer matters: 10, 30 and 40 give 26.67
    // anywhere in it.
    result = validCount == 4 ? bilinear() : sum / validCount;
  }
  // Far extrapolation can overflow.
  if (!std::isfinite(result)) {
    return {};
  }
  return {result, true};
}

}  // namespace hovrin
