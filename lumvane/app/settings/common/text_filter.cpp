/*
 * Filters what is typed or pasted into settings fields and reads whole numbers from text. QML
 * calls `apply` with a kind's name and the field before and after the edit; `filterEdit` then
 * drops single characters, keeps a leading match or refuses the edit as a whole. Nothing is
 * remembered between calls, so the caller has to pass the previous text and caret each time.
 */
#include "lumvane/app/settings/common/text_filter.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQmlEngine>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace lumvane {

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

namespace {

constexpr int kMaxDigits = 6;

bool isHex(QChar c) {
  return c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
         (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// Judges a character by itself and not by its place, so "1.-2" passes as `signedDecimal`; whoever
// uses the text still has to parse it.
bool allowed(TextFilterKind kind, QChar c) {
  switch (kind) {
    case TextFilterKind::hexWithPrefix:
      return isHex(c) || c == QLatin1Char('x') || c == QLatin1Char('X');
    case TextFilterKind::digits:
      return isAsciiDigit(c);
    case TextFilterKind::decimalList:
      return isAsciiDigit(c) || c == QLatin1Char('.') || c == QLatin1Char(',');
    case TextFilterKind::signedDecimal:
      return isAsciiDigit(c) || c == QLatin1Char('.') || c == QLatin1Char('-');
    // The kinds that are matched or counted as a whole are handled in `filterEdit` and do not get
    // here.
    default:
      return true;
  }
}

// The caret moves back by the number of characters dropped before it. With `digits`, "1a2" and
// caret 2 become "12" and caret 1.
FilteredEdit dropDisallowed(TextFilterKind kind, const FilteredEdit& proposed) {
  FilteredEdit result;
  for (qsizetype i = 0; i < proposed.text.size(); ++i) {
    const QChar c = proposed.text.at(i);
    if (!allowed(kind, c)) {
      continue;
    }
    result.text.append(c);
    if (i < proposed.caret) {
      ++result.caret;
    }
  }
  return result;
}

// Cuts the text at the first character that breaks the pattern, even if valid ones follow: as a
// signed integer, "-12a3" with caret 5 becomes "-12" with caret 3. The patterns also match nothing
// at all, so "abc" becomes an empty field.
FilteredEdit keepLeadingMatch(const QRegularExpression& pattern, const FilteredEdit& proposed) {
  const QRegularExpressionMatch match = pattern.match(proposed.text);
  const auto length = static_cast<int>(match.capturedLength());
  return {proposed.text.left(length), std::min(proposed.caret, length)};
}

}  // namespace

FilteredEdit filterEdit(TextFilterKind kind, const FilteredEdit& previous,
                        const FilteredEdit& proposed) {
  static const QRegularExpression signedInteger(QStringLiteral("^-?[0-9]*"));
  static const QRegularExpression unsignedDecimal(QStringLiteral("^[0-9]*\\.?[0-9]*"));
  // The caret comes from QML and is brought into the text first, since the filters below count on
  // a value from 0 to the text's length.
  const FilteredEdit clamped{proposed.text,
                             std::clamp(proposed.caret, 0, static_cast<int>(proposed.text.size()))};
  switch (kind) {
    case TextFilterKind::signedInteger:
      return keepLeadingMatch(signedInteger, clamped);
    case TextFilterKind::unsignedDecimal:
      return keepLeadingMatch(unsignedDecimal, clamped);
    case TextFilterKind::sixDigits: {
      // Only digits count towards the limit, so "12-34-56" passes. A seventh digit brings back the
      // previous text and caret unchanged, rather than cutting the new text short.
      const auto digits = std::count_if(clamped.text.cbegin(), clamped.text.cend(), isAsciiDigit);
      return digits > kMaxDigits ? previous : clamped;
    }
    default:
      return dropDisallowed(kind, clamped);
  }
}

std::optional<std::int64_t> parseWholeNumber(const QString& text, int base) {
  const std::string digits = text.toStdString();
  std::int64_t value = 0;
  // `from_chars` skips no blanks and takes neither a plus sign nor a base prefix, so " 5", "+5"
  // and "0x1F" all give nothing.
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // Parsing stops quietly at the first foreign character, so without the comparison of `end` "12a"
  // would read as 12. Overflow arrives through `error`.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

namespace {

std::optional<TextFilterKind> kindNamed(const QString& name) {
  // The names are a contract with the QML fields. A new kind needs a row here and a larger array
  // size, or its fields would go unfiltered.
  static const std::array<std::pair<const char*, TextFilterKind>, 7> kinds{{
      {"hexWithPrefix", TextFilterKind::hexWithPrefix},
      {"digits", TextFilterKind::digits},
      {"decimalList", TextFilterKind::decimalList},
      {"signedDecimal", TextFilterKind::signedDecimal},
      {"signedInteger", TextFilterKind::signedInteger},
      {"unsignedDecimal", TextFilterKind::unsignedDecimal},
      {"sixDigits", TextFilterKind::sixDigits},
  }};
  for (const auto& [kindName, kind] : kinds) {
    if (name == QLatin1String(kindName)) {
      return kind;
    }
  }
  return std::nullopt;
}

}  // namespace

QVariantMap TextFilters::apply(const QString& kind, const QString& previous, int previousCaret,
                               const QString& proposed, int proposedCaret) const {
  const std::optional<TextFilterKind> found = kindNamed(kind);
  // With an unknown name the caret is returned as given too, without being clamped.
  const FilteredEdit edit =
      found ? filterEdit(*found, {previous, previousCaret}, {proposed, proposedCaret})
            : FilteredEdit{proposed, proposedCaret};
  return {{QStringLiteral("text"), edit.text}, {QStringLiteral("caret"), edit.caret}};
}

void TextFilters::keepLeftToRight(QObject* input) const {
  if (input == nullptr) return;
  // `sendEvent` delivers at once and does not take ownership, so the event can live on the stack.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Direction_L, Qt::NoModifier);
  QCoreApplication::sendEvent(input, &press);
}

void attachTextFilters(QQmlEngine& engine) {
  // It belongs to the engine, as a child.
  provideEngineSingleton(engine, *std::make_unique<TextFilters>(&engine).release());
}

}  // namespace lumvane

#include "moc_text_filter.cpp"
