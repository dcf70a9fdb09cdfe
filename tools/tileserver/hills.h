#pragma once

#include <cstdint>

namespace tiles {

// Rolling hills from seeded value noise: the same seed gives the same height at the same point on
// every run and in every program (the tile server's elevation tiles and the simulated drone's
// ground agree). Heights in metres above the ellipsoid, between about 300 and 700.
class Hills {
 public:
  explicit Hills(std::uint64_t seed) : seed_(seed) {}

  [[nodiscard]] double heightAt(double latitude, double longitude) const;

 private:
  // Smoothly interpolated lattice values in [-1, 1] at one wavelength (metres).
  [[nodiscard]] double octave(double north, double east, double wavelength,
                              std::uint64_t salt) const;
  [[nodiscard]] double lattice(std::int64_t row, std::int64_t column, std::uint64_t salt) const;

  std::uint64_t seed_;
};

}  // namespace tiles
