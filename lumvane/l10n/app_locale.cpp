/*
 * Parses language tags and picks the supported locale whose texts are shown. Language codes are
 * brought to one lower-case, current form before they are compared with the supported ones, so
 * script and country never affect the choice. systemPreferredLocales turns the system's tags into
 * an ordered list, which resolveAppLocale walks when the configured locale gives no match.
 */
#include "lumvane/l10n/app_locale.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <array>
#include <utility>

namespace lumvane {
namespace {

// Language codes withdrawn from ISO 639 and the codes that replaced them.
constexpr std::array<std::pair<QStringView, QStringView>, 5> kDeprecatedLanguageCodes{{
    {u"in", u"id"},
    {u"iw", u"he"},
    {u"ji", u"yi"},
    {u"jw", u"jv"},
    {u"mo", u"ro"},
}};

bool isAsciiAlpha(QStringView text) {
  return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
  });
}

bool isAsciiDigits(QStringView text) {
  return !text.isEmpty() &&
         std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Lowering comes first because the table holds lower-case codes: "IW" becomes "iw" and then "he".
// A code outside the table is returned lowered, even when it is empty or unknown.
QString canonicalLanguageCode(QStringView code) {
  const QString lower = code.toString().toLower();
  for (const auto& [deprecated, current] : kDeprecatedLanguageCodes) {
    if (lower == deprecated) {
      return current.toString();
    }
  }
  return lower;
}

// The order matters: resolveAppLocale falls back to the first entry. The static array also keeps
// the span from supportedAppLocales valid after the call.
const std::array<AppLocale, 3>& supportedLocaleArray() {
  static const std::array<AppLocale, 3> locales{{
      {QStringLiteral(u"ar"), {}, {}},
      {QStringLiteral(u"en"), {}, {}},
      {QStringLiteral(u"es"), {}, {}},
  }};
  return locales;
}

// The supported locale of the same language, if there is one.
std::optional<AppLocale> supportedMatch(const AppLocale& locale) {
  // The fields are public, so a caller may have filled in "ES" without going through
  // fromLanguageCode.
  const QString language = canonicalLanguageCode(locale.languageCode);
  for (const AppLocale& supported : supportedLocaleArray()) {
    if (supported.languageCode == language) {
      return supported;
    }
  }
  return std::nullopt;
}

}  // namespace

AppLocale AppLocale::fromLanguageCode(QStringView code) {
  return AppLocale{canonicalLanguageCode(code), {}, {}};
}

// "zh_hans_cn" gives zh, Hans and CN. In "es-MX" the second part is not four letters long, so it
// is tried as the country instead.
AppLocale AppLocale::fromTag(QStringView tag) {
  QString normalized = tag.toString();
  normalized.replace(u'_', u'-');
  const QStringList subtags = normalized.split(u'-');
  AppLocale locale = fromLanguageCode(subtags.value(0));
  qsizetype next = 1;
  if (next < subtags.size() && subtags[next].size() == 4 && isAsciiAlpha(subtags[next])) {
    const QString lower = subtags[next].toLower();
    locale.scriptCode = lower.left(1).toUpper() + lower.mid(1);
    ++next;
  }
  if (next < subtags.size()) {
    const QString& region = subtags[next];
    // Two letters or three digits, as in "es-419"; otherwise the country stays empty and later
    // parts are not searched.
    if ((region.size() == 2 && isAsciiAlpha(region)) ||
        (region.size() == 3 && isAsciiDigits(region))) {
      locale.countryCode = region.toUpper();
    }
  }
  return locale;
}

QString AppLocale::toString() const {
  QString tag = languageCode;
  for (const QString* part : {&scriptCode, &countryCode}) {
    if (!part->isEmpty()) {
      tag += u'-';
      tag += *part;
    }
  }
  return tag;
}

std::span<const AppLocale> supportedAppLocales() { return supportedLocaleArray(); }

bool isSupportedAppLocale(const AppLocale& locale) { return supportedMatch(locale).has_value(); }

AppLocale resolveAppLocale(const std::optional<AppLocale>& configured,
                           std::span<const AppLocale> systemPreferred) {
  if (configured) {
    if (auto match = supportedMatch(*configured)) {
      return *std::move(match);
    }
  }
  // The order of preference decides: fr, es, en gives es, while fr alone ends at the fallback.
  for (const AppLocale& preferred : systemPreferred) {
    if (auto match = supportedMatch(preferred)) {
      return *std::move(match);
    }
  }
  return supportedLocaleArray().front();
}

std::vector<AppLocale> systemPreferredLocales() {
  std::vector<AppLocale> locales;
  for (const QString& tag : QLocale::system().uiLanguages()) {
    locales.push_back(AppLocale::fromTag(tag));
  }
  return locales;
}

}  // namespace lumvane
