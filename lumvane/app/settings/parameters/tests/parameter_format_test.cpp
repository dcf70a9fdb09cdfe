/*
 * Checks the plain functions behind the parameter table against lists of inputs and expected
 * results, with no drone, window or clock involved. formatParam turns a number into text,
 * tidyParamEdit cleans up what is typed, and parseParam and encodeParam take the finished text to
 * a value and then to bytes. The value type goes along at these steps because the same number is
 * shown, limited and encoded differently by type. The last tests cover the colours of a row and
 * the padding below the list while editing.
 */
#include "lumvane/app/settings/parameters/parameter_format.h"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>
#include <string>

#include "lumvane/app/settings/parameters/parameter_table_model.h"

namespace lumvane {
namespace {

using korvesta::ParameterValueType;

TEST(ParameterFormatTest, Float32TextsHaveAtMostSixDigits) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.1F, "0.1"},
      {12.345678F, "12.3457"},
      {123456.7F, "123457"},
      {1234567.0F, "1234570"},
      {98765432.1F, "98765400"},
      {-0.5F, "-0.5"},
      {0.0000012F, "0"},
      {-0.0000012F, "-0"},
      {0.0F, "0"},
      {-0.0F, "0"},
      // Ties away from zero on the exact value.
      {0.015625F, "0.01563"},
      {123456.5F, "123457"},
      // The seventh digit decides, not a whole number rounded first (1234565).
      {1234564.5F, "1234560"},
      {std::numeric_limits<float>::max(), "340282000000000000000000000000000000000"},
      {-std::numeric_limits<float>::max(), "-340282000000000000000000000000000000000"},
      {999999.9F, "1000000"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {std::numeric_limits<float>::infinity(), "Infinity"},
      {-std::numeric_limits<float>::infinity(), "-Infinity"},
  };
  for (const auto& c : cases) {
    // Widening to double is exact, so 0.1F arrives as about 0.10000000149, and it is kFloat32 that
    // brings the text back to 0.1.
    EXPECT_EQ(formatParam(static_cast<double>(c.value), ParameterValueType::kFloat32), c.text)
        << c.value;
  }
}

// A float64 shows one to eight decimals: 2.0 keeps its zero, and 0.000000001 lies below the last
// place and gives 0.0. Large values are written out without an exponent. An int32 travels as an
// int64 and gets no decimals.
TEST(ParameterFormatTest, Float64AndInt32Texts) {
  const struct {
    korvesta::ParameterNumber value;
    ParameterValueType type;
    const char* text;
  } cases[] = {
      {2.0, ParameterValueType::kFloat64, "2.0"},
      {0.123456789, ParameterValueType::kFloat64, "0.12345679"},
      {0.000000001, ParameterValueType::kFloat64, "0.0"},
      {0.001953125, ParameterValueType::kFloat64, "0.00195313"},
      {-1e21, ParameterValueType::kFloat64, "-1000000000000000000000.0"},
      {std::nan(""), ParameterValueType::kFloat64, "NaN"},
      {-std::numeric_limits<double>::infinity(), ParameterValueType::kFloat64, "-Infinity"},
      {std::int64_t{-5}, ParameterValueType::kInt32, "-5"},
      {std::int64_t{1000000}, ParameterValueType::kInt32, "1000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatParam(c.value, c.type), c.text);
  }
  // Zeros go only after a decimal point; without one they are part of the number. When nothing is
  // left behind the point, it goes too.
  EXPECT_EQ(trimDecimalZeros(QStringLiteral("100")), QStringLiteral("100"));
  EXPECT_EQ(trimDecimalZeros(QStringLiteral("10.000")), QStringLiteral("10"));
  // Shown digits decide: 1.0000001f against 1 is not modified.
  Parameter near{"p", 1.0000001, 1.0, ParameterValueType::kFloat32,
                 korvesta::ParameterSpace::kUser};
  EXPECT_FALSE(isModified(near));
  near.value = 1.00001;
  // This change does reach the sixth digit: the two texts are 1.00001 and 1.
  EXPECT_TRUE(isModified(near));
}

TEST(ParameterEditTest, TypingIsTidiedAsTyped) {
  const auto i32 = ParameterValueType::kInt32;
  const auto f32 = ParameterValueType::kFloat32;
  const auto f64 = ParameterValueType::kFloat64;
  // Far beyond the largest double, about 1.8e308, so it overflows both the integer and the
  // floating-point types.
  const std::string longNumber(400, '9');
  // An edit is a text, a cursor position and a flag for text that cannot become a value. The flag
  // stays false for unfinished input such as "-", although parseParam refuses it. The cursor
  // follows the tidied text: "1" becomes "1.0" with the cursor still at 1, so typing 2 next gives
  // "12.0".
  const struct {
    ParameterValueType type;
    ParamEdit previous;
    ParamEdit typed;
    ParamEdit shown;
  } cases[] = {
      {i32, {"00", 2}, {"007", 3}, {"7", 1, false}},
      {i32, {"-", 1}, {"-0", 2}, {"0", 1, false}},
      {i32, {"", 0}, {"-", 1}, {"-", 1, false}},
      {i32, {"", 0}, {".", 1}, {".", 1, true}},
      {i32, {"214748364", 9}, {"2147483648", 10}, {"2147483648", 10, true}},
      {i32, {"-214748364", 10}, {"-2147483649", 11}, {"-2147483649", 11, true}},
      {i32, {"-214748364", 10}, {"-2147483648", 11}, {"-2147483648", 11, false}},
      {i32,
       {"", 0},
       {QString::fromStdString(longNumber), 400},
       {QString::fromStdString(longNumber), 400, true}},
      {f64, {"", 0}, {"1", 1}, {"1.0", 1, false}},
      {f64, {"1.0", 1}, {"12.0", 2}, {"12.0", 2, false}},
      {f64, {"1.50000", 7}, {"1.500000", 8}, {"1.5", 3, false}},
      {f64, {"1.23456", 7}, {"1.234567", 8}, {"1.234567", 8, false}},
      {f64, {"1.2.", 4}, {"1.2.3", 5}, {"1.2.3", 5, true}},
      {f64, {"12", 2}, {"12.", 3}, {"12.", 3, false}},
      {f64,
       {"", 0},
       {QString::fromStdString(longNumber), 400},
       {QString::fromStdString(longNumber), 400, true}},
      {f32, {"1.5", 3}, {"1.50", 4}, {"1.50", 4, false}},
      {f32, {"123456", 6}, {"1234567", 7}, {"123456", 6, false}},
      {f32, {"12", 2}, {"12a3", 4}, {"123", 3, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tidyParamEdit(c.type, c.previous, c.typed), c.shown) << c.typed.text.toStdString();
  }
}

TEST(ParameterEditTest, SavedTextsParseByTypeAndEncodeLittleEndian) {
  EXPECT_FALSE(parseParam(QStringLiteral("-"), ParameterValueType::kInt32));
  EXPECT_FALSE(parseParam(QStringLiteral("1.5"), ParameterValueType::kInt32));
  EXPECT_FALSE(parseParam(QStringLiteral("1.2.3"), ParameterValueType::kFloat64));
  // Overflow counts as a failed parse and does not yield infinity.
  EXPECT_FALSE(parseParam(QString(400, QLatin1Char('9')), ParameterValueType::kFloat64));
  EXPECT_EQ(parseParam(QStringLiteral("-.5"), ParameterValueType::kFloat64),
            korvesta::ParameterNumber(-0.5));

  using Bytes = std::vector<std::uint8_t>;
  // The type decides the length: 1.5 takes four bytes as float32 and eight as float64. As float32
  // it is 0x3FC00000, so the low byte 0x00 comes first and 0x3F last.
  const struct {
    korvesta::ParameterNumber value;
    ParameterValueType type;
    Bytes bytes;
  } cases[] = {
      {1.5, ParameterValueType::kFloat32, {0x00, 0x00, 0xC0, 0x3F}},
      {1.5, ParameterValueType::kFloat64, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
      {std::int64_t{-2}, ParameterValueType::kInt32, {0xFE, 0xFF, 0xFF, 0xFF}},
      {std::int64_t{2147483647}, ParameterValueType::kInt32, {0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeParam(c.value, c.type), c.bytes);
  }
}

// The first flag wins everywhere. The second sets the background and edge but leaves the texts to
// the fourth, which turns them orange. The third greys the texts and darkens the background, yet
// the orange edge of the fourth still shows. With no flag set, the background depends on whether
// the index is 0 or 1.
TEST(ParameterRowTest, EachElementTakesTheFirstStateThatSetsIt) {
  const QColor clear(Qt::transparent);
  const QColor white(Qt::white);
  const QColor green = QColor::fromRgba(0xFF00FF00);
  // fromRgba reads alpha from the top byte: 0x1F is about 12 percent, 0xB3 about 70 and 0x80 about
  // 50.
  const QColor greenBg = QColor::fromRgba(0x1F00FF00);
  const QColor green70 = QColor::fromRgba(0xB300FF00);
  const QColor blue = QColor::fromRgba(0xFF00AAFF);
  const QColor blue50 = QColor::fromRgba(0x8000AAFF);
  const QColor orange = QColor::fromRgba(0xFFFF6B00);
  const QColor grey = QColor::fromRgba(0xFF888888);
  const struct {
    ParameterRowState state;
    ParameterRowLook look;
  } cases[] = {
      {{false, false, false, false, 0},
       {QColor::fromRgba(0xFF161616), clear, 0, white, blue, blue50}},
      {{false, false, false, false, 1},
       {QColor::fromRgba(0xFF1C1C1C), clear, 0, white, blue, blue50}},
      {{false, false, false, true, 0},
       {QColor::fromRgba(0x33FF0000), orange, 3, orange, orange, orange}},
      {{false, true, false, false, 0},
       {QColor::fromRgba(0x1A00AAFF), blue, 2, white, blue, blue50}},
      {{false, true, false, true, 0},
       {QColor::fromRgba(0x1A00AAFF), blue, 2, orange, orange, orange}},
      {{false, false, true, true, 1}, {QColor::fromRgba(0xFF0E0E0E), orange, 3, grey, grey, grey}},
      {{true, false, true, true, 1}, {greenBg, green, 3, green, green, green70}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parameterRowLook(c.state), c.look) << c.state.index << c.state.modified;
  }
}

// Both flags must be true for any padding. A third argument of 600 gives 536, which is 64 less,
// but 200 gives 424, more than the argument itself, so the padding does not shrink in step with
// it.
TEST(ParameterRowTest, BottomPaddingOnlyWhileEditingWithTheKeyboard) {
  EXPECT_EQ(editingBottomPadding(false, true, 600, 1400), 0);
  EXPECT_EQ(editingBottomPadding(true, false, 600, 1400), 0);
  EXPECT_EQ(editingBottomPadding(true, true, 600, 1400), 536);
  EXPECT_EQ(editingBottomPadding(true, true, 200, 1400), 424);
}

}  // namespace
}  // namespace lumvane
