#include "common/format/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace common {
namespace {

TEST(FormatFixed, RoundsTheExactValueWithTiesAwayFromZero) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  const Case cases[] = {
      {1.25, 1, "1.3"},     // exact tie: printf would round to even
      {0.125, 2, "0.13"},   // exact tie
      {-1.25, 1, "-1.3"},   // away from zero on the negative side too
      {2.675, 2, "2.67"},   // the double lies below 2.675, so no tie
      {1.005, 2, "1.00"},   // likewise below
      {0.5, 0, "1"},        // tie at no decimals
      {2.5, 0, "3"},        //
      {9.95, 1, "9.9"},     // below the tie
      {9.96, 1, "10.0"},    // carry through every digit
      {999.5, 0, "1000"},   // carry adds a digit
      {0.0, 2, "0.00"},     //
      {-0.0, 2, "0.00"},    // negative zero has no sign
      {-0.04, 1, "-0.0"},   // a negative value keeps its sign
      {47.38, 2, "47.38"},  //
      {1.0, 1, "1.0"},      //
      {1e21, 1, "1000000000000000000000.0"},
      {5e-324, 2, "0.00"},  // smallest subnormal
      {1.5, -3, "2"},       // decimals clamped to 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatFixed(c.value, c.decimals), c.text) << c.value << " with " << c.decimals;
  }
}

TEST(FormatFixed, NonFiniteValuesHaveNames) {
  EXPECT_EQ(formatFixed(std::nan(""), 2), "NaN");
  EXPECT_EQ(formatFixed(std::numeric_limits<double>::infinity(), 1), "Infinity");
  EXPECT_EQ(formatFixed(-std::numeric_limits<double>::infinity(), 1), "-Infinity");
}

TEST(FormatFixed, LargestDoubleIsWrittenInFull) {
  const std::string text = formatFixed(std::numeric_limits<double>::max(), 2);
  EXPECT_EQ(text.size(), 309U + 3U);
  EXPECT_EQ(text.substr(0, 6), "179769");
  EXPECT_EQ(text.substr(text.size() - 3), ".00");
}

TEST(FormatShortest, ShortestRoundTripInFixedNotation) {
  const std::string tiny = "0." + std::string(323, '0') + "5";
  const struct {
    double value;
    std::string text;
  } cases[] = {
      {1.0, "1.0"},   {0.5, "0.5"},   {2.25, "2.25"},
      {12.5, "12.5"}, {0.1, "0.1"},   {1e21, "1000000000000000000000.0"},
      {5e-324, tiny}, {-3.0, "-3.0"}, {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatShortest(c.value), c.text) << c.text;
    if (std::isfinite(c.value)) {
      EXPECT_EQ(std::strtod(c.text.c_str(), nullptr), c.value) << c.text;
    }
  }
}

}  // namespace
}  // namespace common
