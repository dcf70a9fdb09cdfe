/*
 * Cuts a byte stream in two passes. The first finds the start codes and records each NAL unit as
 * offsets into the caller's buffer; the second appends those ranges to a growing picture and
 * closes it when the next one begins. Finished pictures own copies of their bytes.
 */
#include "tools/simdrone/video_clip.h"

namespace simdrone {

namespace {

constexpr std::uint8_t kSliceType = 1;
constexpr std::uint8_t kIdrSliceType = 5;

struct Nal {
  std::size_t begin = 0;  // at its start code
  std::size_t body = 0;   // at its header byte
  std::size_t end = 0;
};

std::vector<Nal> nalUnits(std::span<const std::uint8_t> stream) {
  std::vector<Nal> units;
  for (std::size_t i = 0; i + 3 <= stream.size(); ++i) {
    if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) {
      continue;
    }
    // A zero ahead of 00 00 01 counts as part of the start code: 00 00 00 01 at offset 10 gives
    // begin 10 and body 14.
    const std::size_t begin = i > 0 && stream[i - 1] == 0 ? i - 1 : i;
    if (!units.empty()) {
      units.back().end = begin;
    }
    units.push_back({begin, i + 3, stream.size()});
    i += 2;
  }
  return units;
}

}  // namespace

std::vector<AccessUnit> splitAccessUnits(std::span<const std::uint8_t> stream) {
  std::vector<AccessUnit> pictures;
  AccessUnit current;
  bool hasSlice = false;
  for (const Nal& nal : nalUnits(stream)) {
    if (nal.body >= nal.end) {
      continue;
    }
    const std::uint8_t type = stream[nal.body] & 0x1fU;
    const bool slice = type == kSliceType || type == kIdrSliceType;
    // first_mb_in_slice is ue(v): 0 is the single bit 1.
    const bool firstSlice = slice && nal.body + 1 < nal.end && (stream[nal.body + 1] & 0x80U) != 0;
    // Without hasSlice, the parameter sets ahead of a slice would each open a picture of their
    // own.
    const bool startsPicture = hasSlice && (slice ? firstSlice : type >= 6 && type <= 9);
    if (startsPicture) {
      pictures.push_back(std::move(current));
      current = {};
      hasSlice = false;
    }
    current.bytes.insert(current.bytes.end(),
                         stream.begin() + static_cast<std::ptrdiff_t>(nal.begin),
                         stream.begin() + static_cast<std::ptrdiff_t>(nal.end));
    current.keyFrame = current.keyFrame || type == kIdrSliceType;
    hasSlice = hasSlice || slice;
  }
  // Trailing units without a slice make no picture and are dropped.
  if (hasSlice) {
    pictures.push_back(std::move(current));
  }
  return pictures;
}

}  // namespace simdrone
