#pragma once

#include <string>

namespace common {

// `value` in fixed notation with `decimals` digits after the point (0 to 60; others are clamped).
// The digits are those of the decimal nearest to the exact value of the double, a tie going away
// from zero (1.25 gives "1.3", where printf would give "1.2"). ASCII digits and "." whatever the
// locale. A negative value keeps its sign also when it rounds to zero ("-0.0"); negative zero is
// written without it. Not-a-number is "NaN", the infinities "Infinity" and "-Infinity".
[[nodiscard]] std::string formatFixed(double value, int decimals);

// The shortest decimal text that reads back as `value`, in fixed notation (never an exponent),
// with ".0" after a whole number: 1.0, 0.5, 1e21 as "1000000000000000000000.0". ASCII whatever
// the locale; not-a-number and the infinities as formatFixed writes them.
[[nodiscard]] std::string formatShortest(double value);

}  // namespace common
