/*
 * Cleans what is typed into the settings fields and turns the kept text into numbers. The keep
 * functions either drop unwanted characters anywhere or cut the text at the first character that
 * breaks the pattern, and what they keep, such as "-" or ".", need not be a number yet. The parse
 * functions therefore judge the text again as a whole.
 */
#include "lumvane/app/settings/controls_mapping/editor_text.h"

#include <charconv>
#include <cmath>
#include <string>

#include "lumvane/app/settings/common/text_filter.h"

namespace lumvane {

namespace {

qsizetype digitsFrom(const QString& text, qsizetype at) {
  while (at < text.size() && isAsciiDigit(text[at])) {
    ++at;
  }
  return at;
}

template <typename Keep>
QString keepOnly(const QString& text, Keep keep) {
  QString kept;
  for (const QChar c : text) {
    if (keep(c)) {
      kept.append(c);
    }
  }
  return kept;
}

}  // namespace

QString keepDigits(const QString& text) { return keepOnly(text, isAsciiDigit); }

QString keepDecimalCharacters(const QString& text) {
  return keepOnly(text, [](QChar c) {
    return isAsciiDigit(c) || c == QLatin1Char('.') || c == QLatin1Char(',');
  });
}

QString keepLeadingSignedInteger(const QString& text) {
  const qsizetype start = text.startsWith(QLatin1Char('-')) ? 1 : 0;
  // "-12a3" starts at 1, stops at the "a" and gives "-12"; a lone "-" is kept.
  return text.left(digitsFrom(text, start));
}

QString keepLeadingDecimal(const QString& text) {
  qsizetype end = digitsFrom(text, 0);
  // Just one point is passed over: "1.5.2" ends at the second point and gives "1.5".
  if (end < text.size() && text[end] == QLatin1Char('.')) {
    end = digitsFrom(text, end + 1);
  }
  return text.left(end);
}

std::optional<std::int64_t> parseInteger(const QString& text) {
  const std::string ascii = text.toStdString();
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  // from_chars also succeeds on a numeric prefix, so "12x" is turned away by the end check alone.
  if (error != std::errc() || end != ascii.data() + ascii.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<double> parsePositiveDecimal(const QString& text) {
  const std::string ascii = text.toStdString();
  // from_chars would take "-5" and "1e3", which no field lets through.
  if (ascii.empty() || ascii.find_first_not_of("0123456789.") != std::string::npos) {
    return std::nullopt;
  }
  double value = 0.0;
  const auto [end, error] =
      std::from_chars(ascii.data(), ascii.data() + ascii.size(), value, std::chars_format::fixed);
  // "1.2.3" stops at its second point and fails the end check; "0.0" parses but is not above 0.
  if (error != std::errc() || end != ascii.data() + ascii.size() || !std::isfinite(value) ||
      value <= 0.0) {
    return std::nullopt;
  }
  return value;
}

common::TaskScope& detachedSettingsWrites() {
  static common::TaskScope scope;
  return scope;
}

}  // namespace lumvane
