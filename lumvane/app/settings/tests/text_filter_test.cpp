/*
 * Checks the text filters of the settings fields as pure functions: the previous text and caret,
 * plus the proposed edit, give the text and caret to keep. The table covers filters that drop
 * characters, filters that keep a valid beginning, and one that refuses the whole edit. The last
 * test goes through the string-named facade that QML calls.
 */
#include "lumvane/app/settings/common/text_filter.h"

#include <gtest/gtest.h>

namespace lumvane {
namespace {

// In the first row three of eleven characters are dropped before the caret, which moves from 11 to
// 8. The Arabic digit is dropped because only 0 to 9 count as digits. The six-digit limit counts
// digits, not characters: "1.25-30" has seven characters but five digits, so it passes.
TEST(TextFilterTest, EveryKindTypedOrPastedKeepsTheCaretAfterWhatWasKept) {
  using K = TextFilterKind;
  const struct {
    K kind;
    FilteredEdit previous;
    FilteredEdit proposed;
    FilteredEdit expected;
  } cases[] = {
      // Dropping filters: the caret loses what was dropped before it, not after.
      {K::hexWithPrefix, {"", 0}, {"0x11g0Z0-22", 11}, {"0x110022", 8}},
      {K::hexWithPrefix, {"ab", 2}, {"aXb", 2}, {"aXb", 2}},
      {K::digits, {"12", 1}, {"1a 2", 2}, {"12", 1}},
      {K::digits, {"", 0}, {"٣4", 2}, {"4", 1}},
      {K::decimalList, {"", 0}, {"1.5, 2;x", 8}, {"1.5,2", 5}},
      {K::signedDecimal, {"", 0}, {"-1.5e3", 6}, {"-1.53", 5}},
      // Leading-match filters keep the longest valid beginning.
      {K::signedInteger, {"-1", 2}, {"-12-3", 4}, {"-12", 3}},
      {K::signedInteger, {"", 0}, {"5-", 2}, {"5", 1}},
      {K::unsignedDecimal, {"1.2", 3}, {"1.2.3", 4}, {"1.2", 3}},
      {K::unsignedDecimal, {"", 0}, {".5", 2}, {".5", 2}},
      {K::unsignedDecimal, {"", 0}, {"-5", 1}, {"", 0}},
      // Six digits at most: a longer edit is refused whole, the caret included.
      {K::sixDigits, {"12345", 5}, {"123456", 6}, {"123456", 6}},
      {K::sixDigits, {"123456", 3}, {"1234567", 4}, {"123456", 3}},
      {K::sixDigits, {"1", 1}, {"1.25-30", 7}, {"1.25-30", 7}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filterEdit(c.kind, c.previous, c.proposed), c.expected)
        << static_cast<int>(c.kind) << " " << c.proposed.text.toStdString();
  }
}

TEST(TextFilterTest, QmlFacadeNamesTheKindsAndPassesUnknownOnes) {
  const TextFilters filters;
  const QVariantMap hex = filters.apply("hexWithPrefix", "", 0, "0xZZ1", 5);
  EXPECT_EQ(hex.value("text").toString(), "0x1");
  EXPECT_EQ(hex.value("caret").toInt(), 3);
  const QVariantMap unknown = filters.apply("none", "", 0, "any?", 2);
  EXPECT_EQ(unknown.value("text").toString(), "any?");
  EXPECT_EQ(unknown.value("caret").toInt(), 2);
}

}  // namespace
}  // namespace lumvane
