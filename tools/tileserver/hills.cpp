/*
 * Computes terrain height from a seed and a position alone, with no stored grid. heightAt converts
 * degrees to metres and adds three layers of noise to a base height; each layer blends the hashed
 * values of the four lattice points around the position.
 */
#include "tools/tileserver/hills.h"

#include <array>
#include <cmath>
#include <numbers>

namespace tiles {

namespace {

constexpr double kMetresPerDegree = 111'320.0;
constexpr double kBaseHeight = 500.0;

struct Octave {
  double wavelength;
  double amplitude;
};
// Amplitudes add up to 198, so heights stay between about 302 and 698.
constexpr std::array<Octave, 3> kOctaves{{{2400.0, 150.0}, {700.0, 40.0}, {180.0, 8.0}}};

// splitmix64: a cheap, well-spread hash of the lattice point.
std::uint64_t mix(std::uint64_t value) {
  value += 0x9e3779b97f4a7c15ULL;
  value = (value ^ (value >> 30U)) * 0xbf58476d1ce4e5b9ULL;
  value = (value ^ (value >> 27U)) * 0x94d049bb133111ebULL;
  return value ^ (value >> 31U);
}

// The slope is zero at 0 and 1, so neighbouring cells join without a crease.
double smooth(double t) { return t * t * (3.0 - 2.0 * t); }

}  // namespace

double Hills::lattice(std::int64_t row, std::int64_t column, std::uint64_t salt) const {
  const std::uint64_t hash = mix(seed_ ^ mix(static_cast<std::uint64_t>(row) ^
                                             mix(static_cast<std::uint64_t>(column) ^ salt)));
  // The top 53 bits fit a double exactly and map to -1 up to just below 1.
  return static_cast<double>(hash >> 11U) / static_cast<double>(1ULL << 53U) * 2.0 - 1.0;
}

double Hills::octave(double north, double east, double wavelength, std::uint64_t salt) const {
  const double y = north / wavelength;
  const double x = east / wavelength;
  // Floor, not truncation: -0.3 gives row -1 and fraction 0.7, keeping cells continuous across
  // zero.
  const double row = std::floor(y);
  const double column = std::floor(x);
  const double ty = smooth(y - row);
  const double tx = smooth(x - column);
  const auto r = static_cast<std::int64_t>(row);
  const auto c = static_cast<std::int64_t>(column);
  const double top = lattice(r, c, salt) * (1 - tx) + lattice(r, c + 1, salt) * tx;
  const double bottom = lattice(r + 1, c, salt) * (1 - tx) + lattice(r + 1, c + 1, salt) * tx;
  return top * (1 - ty) + bottom * ty;
}

double Hills::heightAt(double latitude, double longitude) const {
  // Metres on a plane tangent at the equator's scale; distortion does not matter for hills.
  const double north = latitude * kMetresPerDegree;
  const double east = longitude * kMetresPerDegree * std::cos(latitude * std::numbers::pi / 180.0);
  double height = kBaseHeight;
  std::uint64_t salt = 1;
  for (const auto& [wavelength, amplitude] : kOctaves) {
    // A new salt per octave gives each its own lattice values.
    height += amplitude * octave(north, east, wavelength, salt++);
  }
  return height;
}

}  // namespace tiles
