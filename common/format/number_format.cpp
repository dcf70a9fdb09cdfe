#include "common/format/number_format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace common {

namespace {

constexpr int kMaxDecimals = 60;
// A finite double has at most 1074 binary, hence decimal, fraction digits and at most 309 integer
// digits, so its exact expansion always fits.
constexpr int kMaxExactFractionDigits = 1074;
constexpr std::size_t kExpansionCapacity = 309 + 1 + kMaxExactFractionDigits + 8;

// Fraction digits after which the expansion of `magnitude` (finite, > 0) ends.
int exactFractionDigits(double magnitude) {
  int exponent = 0;
  std::frexp(magnitude, &exponent);
  // The lowest set bit is at most 2^(exponent - 53); subnormals end at 2^-1074.
  return std::clamp(53 - exponent, 0, kMaxExactFractionDigits);
}

}  // namespace

std::string formatFixed(double value, int decimals) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value < 0 ? "-Infinity" : "Infinity";
  }
  decimals = std::clamp(decimals, 0, kMaxDecimals);
  const double magnitude = std::fabs(value);

  // The exact expansion, printed with one digit beyond the kept ones at least, is truncated and
  // rounded by hand: the first dropped digit alone decides, 5 and above going up.
  std::array<char, kExpansionCapacity> expansion{};
  const int precision =
      std::max(decimals + 1, magnitude > 0 ? exactFractionDigits(magnitude) : decimals + 1);
  const auto printed = std::to_chars(expansion.data(), expansion.data() + expansion.size(),
                                     magnitude, std::chars_format::fixed, precision);
  std::string digits(expansion.data(), printed.ptr);
  const std::size_t point = digits.find('.');
  const char firstDropped = digits[point + 1 + static_cast<std::size_t>(decimals)];
  digits.resize(decimals == 0 ? point : point + 1 + static_cast<std::size_t>(decimals));

  if (firstDropped >= '5') {
    auto position = digits.rbegin();
    for (; position != digits.rend(); ++position) {
      if (*position == '.') {
        continue;
      }
      if (*position != '9') {
        ++*position;
        break;
      }
      *position = '0';
    }
    if (position == digits.rend()) {
      digits.insert(digits.begin(), '1');
    }
  }
  if (value < 0) {
    digits.insert(digits.begin(), '-');
  }
  return digits;
}

std::string formatShortest(double value) {
  if (!std::isfinite(value)) {
    return formatFixed(value, 0);
  }
  // Fixed notation of the shortest round trip: 1074 fraction digits and 309 integer digits at most.
  std::array<char, kExpansionCapacity> text{};
  const auto end =
      std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed).ptr;
  std::string result(text.data(), end);
  if (result.find('.') == std::string::npos) {
    result += ".0";
  }
  return result;
}

}  // namespace common
