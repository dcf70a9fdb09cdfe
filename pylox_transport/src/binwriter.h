#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pylox {

// Builds a byte array from little-endian integers and whole byte arrays. Arrays are taken over as
// chunks and copied only when `build` has to join several.
class BinWriter {
 public:
  // Only the low 8, 16 or 32 bits of the value are written.
  void u8(std::uint64_t value);
  void u16(std::uint64_t value);
  void u32(std::uint64_t value);
  void bytes(std::vector<std::uint8_t> chunk);

  [[nodiscard]] std::size_t length() const noexcept { return length_; }

  // Empty when nothing was written; the one chunk itself when exactly one was written; otherwise
  // the chunks joined in order.
  [[nodiscard]] std::vector<std::uint8_t> build() &&;

 private:
  void scalar(std::uint64_t value, std::size_t width);

  std::vector<std::vector<std::uint8_t>> chunks_;
  // Whether the last chunk holds scalars, so that consecutive integers share one chunk.
  bool lastIsScalar_ = false;
  std::size_t length_ = 0;
};

}  // namespace pylox
