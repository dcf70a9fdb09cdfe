/*
 * Collects integers and byte arrays as chunks and hands out one array at the end. Consecutive
 * integers are appended to a shared chunk, while a byte array is moved in whole.
 */
#include "pylox_transport/src/binwriter.h"

#include <utility>

namespace pylox {

void BinWriter::u8(std::uint64_t value) { scalar(value, 1); }
void BinWriter::u16(std::uint64_t value) { scalar(value, 2); }
void BinWriter::u32(std::uint64_t value) { scalar(value, 4); }

void BinWriter::bytes(std::vector<std::uint8_t> chunk) {
  length_ += chunk.size();
  chunks_.push_back(std::move(chunk));
  // Without this the next integer would be appended to the array just taken over.
  lastIsScalar_ = false;
}

void BinWriter::scalar(std::uint64_t value, std::size_t width) {
  if (!lastIsScalar_) {
    chunks_.emplace_back().reserve(16);
    lastIsScalar_ = true;
  }
  auto& chunk = chunks_.back();
  for (std::size_t i = 0; i < width; ++i) {
    // Lowest byte first: 0x0102 at width 2 becomes 02 01.
    chunk.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  length_ += width;
}

std::vector<std::uint8_t> BinWriter::build() && {
  if (chunks_.size() == 1) {
    return std::move(chunks_.front());
  }
  std::vector<std::uint8_t> joined;
  joined.reserve(length_);
  for (const auto& chunk : chunks_) {
    joined.insert(joined.end(), chunk.begin(), chunk.end());
  }
  return joined;
}

}  // namespace pylox
