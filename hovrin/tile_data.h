#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace hovrin {

// A height looked up in a tile; `height` is 0.0 and meaningless while `valid` is false.
struct HeightLookup {
  double height = 0.0;
  bool valid = false;

  bool operator==(const HeightLookup&) const = default;
};

// An elevation tile: n x n samples in metres, row-major from the north-west corner, both edges
// included, so sample (i, j) sits at the in-tile fraction (i / (n - 1), j / (n - 1)).
class TileData {
 public:
  // Null unless `heights` holds exactly n * n samples.
  [[nodiscard]] static std::optional<TileData> fromGrid(std::int64_t n, std::vector<float> heights,
                                                        std::vector<double> noDataValues = {});

  [[nodiscard]] std::int64_t n() const noexcept { return n_; }
  [[nodiscard]] float height(std::int64_t column, std::int64_t row) const {
    return heights_[static_cast<std::size_t>(column + n_ * row)];
  }

  // Bilinear interpolation in the cell around the fraction; outside [0, 1] it extrapolates from
  // the nearest edge cell. Missing samples leave the mean of the others; a tile smaller than 2 x 2,
  // a fraction that is not finite, or no sample at all gives an invalid lookup. Allocates nothing.
  [[nodiscard]] HeightLookup heightAtFrac(double fractionX, double fractionY) const noexcept;

  // Whether a sample counts as missing: one of the tile's no-data values, or not finite.
  [[nodiscard]] bool isNoData(double value) const noexcept;

 private:
  TileData(std::int64_t n, std::vector<float> heights, std::vector<double> noDataValues);

  std::int64_t n_;
  std::vector<float> heights_;
  std::vector<double> noDataValues_;
};

}  // namespace hovrin
