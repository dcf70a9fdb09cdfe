/*
 * Converts parameter values between numbers, the texts the operator reads and types, and
 * little-endian bytes, with the value type choosing the rules at each step. tidyParamEdit joins
 * the conversions on a change of the edit field: it filters the text, leaves an unfinished number
 * alone, parses the rest, and shows the formatted text where it differs. No edit state is kept
 * between calls, so the caller passes the previous text and caret in.
 */
#include "lumvane/app/settings/parameters/parameter_format.h"

#include <QRegularExpression>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "common/format/number_format.h"
#include "lumvane/app/settings/common/text_filter.h"

namespace lumvane {
namespace {

using korvesta::ParameterValueType;

// Six significant digits of the exact decimal expansion, then zeros up to the whole part's
// length. formatFixed with 60 decimals is exact for |value| >= 1, so nothing is rounded twice.
QString sixSignificantDigits(double value) {
  const std::string exact = common::formatFixed(std::fabs(value), 60);
  std::string whole = exact.substr(0, exact.find('.'));
  const std::size_t length = whole.size();
  // Needs a whole part of at least seven digits, which toSixDigits ensures. The first digit
  // dropped decides the rounding alone: 1234567 drops the 7, so 123456 goes up to 123457.
  const bool up = whole[6] >= '5';
  whole.resize(6);
  if (up) {
    int at = 5;
    while (at >= 0 && whole[static_cast<std::size_t>(at)] == '9') {
      whole[static_cast<std::size_t>(at)] = '0';
      --at;
    }
    // All six were nines: 9999996 becomes 000000, takes a leading 1, and with the one zero
    // appended below reads 10000000.
    if (at < 0) {
      whole.insert(whole.begin(), '1');
    } else {
      ++whole[static_cast<std::size_t>(at)];
    }
  }
  whole.append(length - 6, '0');
  return QString::fromStdString((value < 0 ? "-" : "") + whole);
}

// Rounds down first, since zero decimals would otherwise turn 9.7 into 10 and count two digits.
// Below 1 the leading zero counts as the one digit.
int wholeDigits(double magnitude) {
  if (magnitude < 1) {
    return 1;
  }
  return static_cast<int>(common::formatFixed(std::floor(magnitude), 0).size());
}

// Copies the value's own bytes and reverses them on a big-endian machine, so int32 1 gives 01 00
// 00 00 on either kind.
template <typename T>
std::vector<std::uint8_t> littleEndian(T value) {
  std::vector<std::uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) {
    std::reverse(bytes.begin(), bytes.end());
  }
  return bytes;
}

// Texts on the way to a number, such as "-" or "12.", which tidyParamEdit neither flags nor
// rewrites. For an int32 "12." is not one of them: it goes on to the parse and is flagged.
bool incomplete(ParameterValueType type, const QString& text) {
  if (text.isEmpty() || text == QLatin1String("-")) {
    return true;
  }
  if (type == ParameterValueType::kInt32) {
    return false;
  }
  static const QRegularExpression pointLast(QStringLiteral("^-?\\d+\\.$"));
  return text == QLatin1String(".") || text == QLatin1String("-.") ||
         pointLast.match(text).hasMatch();
}

int countDigits(const QString& text) {
  int digits = 0;
  for (const QChar c : text) {
    digits += c >= QLatin1Char('0') && c <= QLatin1Char('9') ? 1 : 0;
  }
  return digits;
}

}  // namespace

QString trimDecimalZeros(const QString& text) {
  if (!text.contains(QLatin1Char('.'))) {
    return text;
  }
  qsizetype end = text.size();
  while (end > 0 && text[end - 1] == QLatin1Char('0')) {
    --end;
  }
  if (end > 0 && text[end - 1] == QLatin1Char('.')) {
    --end;
  }
  return text.left(end);
}

QString toSixDigits(double value) {
  if (value == 0) {
    return QStringLiteral("0");
  }
  if (!std::isfinite(value)) {
    return QString::fromStdString(common::formatFixed(value, 0));
  }
  const int digits = wholeDigits(std::fabs(value));
  // The whole part's digits are taken off the six and the rest become decimals: 0.5 counts one, is
  // written as 0.50000 and trimmed to "0.5".
  if (digits <= 6) {
    return trimDecimalZeros(QString::fromStdString(common::formatFixed(value, 6 - digits)));
  }
  return sixSignificantDigits(value);
}

QString formatParam(const korvesta::ParameterNumber& value, ParameterValueType type) {
  const double real = std::holds_alternative<double>(value)
                          ? std::get<double>(value)
                          : static_cast<double>(std::get<std::int64_t>(value));
  switch (type) {
    case ParameterValueType::kInt32:
      return std::holds_alternative<std::int64_t>(value)
                 ? QString::number(std::get<std::int64_t>(value))
                 : QString::fromStdString(common::formatFixed(real, 0));
    case ParameterValueType::kFloat32:
      return toSixDigits(real);
    case ParameterValueType::kFloat64: {
      if (!std::isfinite(real)) {
        return QString::fromStdString(common::formatFixed(real, 0));
      }
      QString text = trimDecimalZeros(QString::fromStdString(common::formatFixed(real, 8)));
      // A whole float64 keeps a decimal: 3 is trimmed to "3" and gets ".0" back.
      return text.contains(QLatin1Char('.')) ? text : text + QStringLiteral(".0");
    }
  }
  return {};
}

std::optional<korvesta::ParameterNumber> parseParam(const QString& text, ParameterValueType type) {
  const std::string ascii = text.toStdString();
  const char* const begin = ascii.data();
  const char* const end = begin + ascii.size();
  if (type == ParameterValueType::kInt32) {
    static const QRegularExpression whole(QStringLiteral("^-?\\d+$"));
    std::int32_t number = 0;
    if (!whole.match(text).hasMatch()) {
      return std::nullopt;
    }
    const auto [at, error] = std::from_chars(begin, end, number);
    // The pattern's $ also matches before a final line break, so the end is checked again here;
    // 2147483648 fits the pattern but fails as out of range.
    if (error != std::errc() || at != end) {
      return std::nullopt;
    }
    return std::int64_t{number};
  }
  // Keeps out forms that from_chars would take by itself, such as "1e5", "inf" and "nan"; "5." and
  // ".5" pass.
  static const QRegularExpression decimal(QStringLiteral("^-?(?:\\d+\\.?\\d*|\\.\\d+)$"));
  if (!decimal.match(text).hasMatch()) {
    return std::nullopt;
  }
  double number = 0;
  const auto [at, error] = std::from_chars(begin, end, number);
  if (error != std::errc() || at != end || !std::isfinite(number)) {
    return std::nullopt;
  }
  return number;
}

std::vector<std::uint8_t> encodeParam(const korvesta::ParameterNumber& value,
                                      ParameterValueType type) {
  const double real = std::holds_alternative<double>(value)
                          ? std::get<double>(value)
                          : static_cast<double>(std::get<std::int64_t>(value));
  switch (type) {
    case ParameterValueType::kInt32:
      return littleEndian(static_cast<std::int32_t>(std::holds_alternative<std::int64_t>(value)
                                                        ? std::get<std::int64_t>(value)
                                                        : static_cast<std::int64_t>(real)));
    case ParameterValueType::kFloat32:
      return littleEndian(static_cast<float>(real));
    case ParameterValueType::kFloat64:
      return littleEndian(real);
  }
  return {};
}

ParamEdit tidyParamEdit(ParameterValueType type, const ParamEdit& previous,
                        const ParamEdit& proposed) {
  const FilteredEdit before{previous.text, previous.caret};
  FilteredEdit edit =
      filterEdit(TextFilterKind::signedDecimal, before, {proposed.text, proposed.caret});
  if (type == ParameterValueType::kFloat32) {
    edit = filterEdit(TextFilterKind::sixDigits, before, edit);
  }
  ParamEdit result{edit.text, edit.caret, false};
  if (incomplete(type, result.text)) {
    return result;
  }
  const std::optional<korvesta::ParameterNumber> parsed = parseParam(result.text, type);
  if (!parsed) {
    result.invalid = true;
    return result;
  }
  // A fraction of up to six digits stays as typed; otherwise "1.50" would turn into "1.5" before
  // the operator could go on to "1.505".
  static const QRegularExpression fractionWritten(QStringLiteral("^-?(?:\\d+\\.\\d+|\\.\\d+)$"));
  if (type != ParameterValueType::kInt32 && fractionWritten.match(result.text).hasMatch() &&
      countDigits(result.text) <= 6) {
    return result;
  }
  const QString formatted = formatParam(*parsed, type);
  if (formatted != result.text) {
    // The caret is held within the new text: int32 "007" with the caret at 3 becomes "7" with the
    // caret at 1. A float64 "5" becomes "5.0" with the caret still after the 5.
    result.caret = std::min(result.caret, static_cast<int>(formatted.size()));
    result.text = formatted;
  }
  return result;
}

}  // namespace lumvane
