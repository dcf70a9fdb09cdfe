/*
 * Pins down the exact strings that text_form produces and how its pieces fit together. Doubles are
 * checked against a table of literals and by reading pseudo-random values back, while escaping,
 * flag words and enum names have tables or direct cases of their own. TestFlags, Mode and Point
 * are small stand-alone users of the library, one for each way a type can supply its text. The
 * last test passes them through TextForm, where overload choice and the concepts in the header
 * decide how a field is printed.
 */
#include "zaddle/text_form.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace zaddle {
namespace {

TEST(FormatDouble, ShortestRoundTripInItsLayout) {
  struct Case {
    double value;
    const char* expected;
  };
  // Several rows sit on both sides of a change of layout: 1e-6 stays fixed and 1e-7 takes an
  // exponent, 1e20 is written out and 1e21 is not. The widened 0.1F keeps the digits of the float,
  // since the shortest text must identify that double and not 0.1.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-1.0, "-1.0"},
      {0.1, "0.1"},
      {static_cast<double>(0.1F), "0.10000000149011612"},
      {123.456, "123.456"},
      {-2.5, "-2.5"},
      {1e-6, "0.000001"},
      {1.5e-6, "0.0000015"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {-1.5e-7, "-1.5e-7"},
      {1e20, "100000000000000000000.0"},
      {123456789012345680000.0, "123456789012345680000.0"},
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {2147483647.0, "2147483647.0"},
      {0.3, "0.3"},
      {1.0 / 3.0, "0.3333333333333333"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDouble(c.value), c.expected);
  }
}

TEST(FormatDouble, ReadsBackToTheSameValue) {
  // A fixed, nonzero seed makes each run try the same values, so a failure can be repeated. The
  // xorshift steps cannot turn a nonzero state into zero.
  std::uint64_t state = 0x9E3779B97F4A7C15U;
  for (int i = 0; i < 20000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    const double x = std::bit_cast<double>(state);
    // NaN is unequal even to itself, so the comparison below would fail for it.
    if (!std::isfinite(x)) {
      continue;
    }
    const std::string text = formatDouble(x);
    // This comparison treats 0.0 and -0.0 as equal, so the sign of zero is checked only in the
    // table above.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), x) << text;
  }
}

TEST(AppendEscaped, ControlCharactersCannotForgeALine) {
  struct Case {
    // A std::string with an explicit length keeps the zero byte of the third row, where a plain C
    // string would end.
    std::string text;
    const char* expected;
  };
  // The last two rows must come out unchanged: the euro sign shares the lead byte 0xE2 with the
  // separators but not the second byte, and a lone 0xC2 at the end has no second byte to look at.
  const Case cases[] = {
      {"plain text", "plain text"},
      {"a\nb\r\tc", "a\\nb\\r\\tc"},
      {std::string("nul\0", 4), "nul\\x00"},
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
      {"\xC2\x85next\xC2\x9B", "\\u0085next\\u009b"},
      {"line\xE2\x80\xA8sep\xE2\x80\xA9", "line\\u2028sep\\u2029"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"\xC2", "\xC2"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendEscaped(out, c.text);
    EXPECT_EQ(out, c.expected);
  }
}

// Opens the protected setBit, clearBit and text of FlagBits to the tests. Its toString also
// satisfies HasToString, which lets it be a TextForm field.
class TestFlags : public FlagBits {
 public:
  using FlagBits::FlagBits;
  std::string toString() const {
    static constexpr BitName kNames[] = {{0, "armed"}, {1, "on_ground"}, {9, "late"}};
    return text(kNames);
  }
  TestFlags& set(std::int64_t bit) {
    setBit(bit);
    return *this;
  }
  TestFlags& clear(std::int64_t bit) {
    clearBit(bit);
    return *this;
  }
};

TEST(FlagBits, TestsBitsByNumberWithoutOverlongShifts) {
  // With every bit set, a false result for 64, 65 or -1 can come only from the range check. A
  // shift by 64 or more is undefined and on some processors wraps round to bit 0.
  const TestFlags all(-1);
  EXPECT_TRUE(all.has(0));
  EXPECT_TRUE(all.has(63));
  EXPECT_FALSE(all.has(64));
  EXPECT_FALSE(all.has(65));
  EXPECT_FALSE(all.has(-1));
  EXPECT_FALSE(TestFlags(1).has(64));

  struct Case {
    std::int64_t value;
    const char* text;
  };
  // 0x1FC holds bits 2 to 8, none of them in kNames, so its text is empty braces; 0x200 is bit 9
  // alone.
  const Case cases[] = {
      {0, "{}"},     {3, "{armed | on_ground}"},         {0x200, "{late}"},
      {0x1FC, "{}"}, {-1, "{armed | on_ground | late}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TestFlags(c.value).toString(), c.text);
  }
  EXPECT_TRUE(TestFlags(0x1FC).has(4));
}

TEST(FlagBits, SetAndClearInPlace) {
  TestFlags flags(0x300);
  // 0x300 is bits 8 and 9; adding bit 1 gives 0x302 and removing bit 9 leaves 0x102. The later
  // checks go on from this same object.
  EXPECT_EQ(flags.set(1).clear(9).value(), 0x102);
  EXPECT_EQ(flags.set(63).value(), static_cast<std::int64_t>(0x8000000000000102U));
  EXPECT_EQ(flags.set(64).set(-1).clear(64).clear(-1).value(),
            static_cast<std::int64_t>(0x8000000000000102U));
}

// The fixed underlying type makes every 64-bit value a valid Mode, so Mode{9} is well defined
// without an enumerator.
enum class Mode : std::int64_t { kAuto = 0, kManual = 3 };

std::optional<std::string_view> enumName(Mode mode) {
  switch (mode) {
    case Mode::kAuto:
      return "mode_auto";
    case Mode::kManual:
      return "manual";
  }
  return std::nullopt;
}

// The templates in text_form.h find this overload through the namespace of Mode, so it has to stay
// in the same namespace as the enum.
std::string toString(Mode mode) {
  return enumText(enumName(mode), static_cast<std::int64_t>(mode));
}

TEST(EnumText, NamesOrKeepsTheValue) {
  EXPECT_EQ(toString(Mode::kManual), "manual");
  EXPECT_EQ(toString(Mode{9}), "unknown(9)");
  EXPECT_EQ(toString(Mode{-2}), "unknown(-2)");
  EXPECT_EQ(Mode{9}, Mode{9});
}

struct Point {
  std::int64_t x = 0;
  std::string toString() const { return TextForm("Point").field("x", x).finish(); }
};

TEST(TextForm, EveryValueKind) {
  const std::vector<Point> points{{1}, {-2}};
  const std::array<double, 2> pair{1.0, 0.25};
  const std::vector<std::uint8_t> bytes{0, 65, 255};
  // The smallest 64-bit value is written as a subtraction because 9223372036854775808 does not fit
  // a signed literal.
  const std::string text = TextForm("Sample")
                               .field("count", std::int64_t{-9223372036854775807 - 1})
                               .field("ratio", static_cast<double>(0.1F))
                               .field("name", std::string("a\nb"))
                               .field("mode", Mode::kAuto)
                               .field("unnamed", Mode{7})
                               .field("flags", TestFlags(2))
                               .field("points", points)
                               .field("pair", pair)
                               .field("bytes", bytes)
                               .field("none", std::vector<std::int64_t>{})
                               .redacted("key")
                               .finish();
  // The bytes print as numbers, 65 and not A, because std::uint8_t has its own appendValue
  // overload.
  EXPECT_EQ(text,
            "Sample(count: -9223372036854775808, ratio: 0.10000000149011612, name: a\\nb, mode: "
            "mode_auto, unnamed: unknown(7), flags: {on_ground}, points: [Point(x: 1), Point(x: "
            "-2)], pair: [1.0, 0.25], bytes: [0, 65, 255], none: [], key: <redacted>)");
  EXPECT_EQ(TextForm("Empty").finish(), "Empty()");
}

}  // namespace
}  // namespace zaddle
