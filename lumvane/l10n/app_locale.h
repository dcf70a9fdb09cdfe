#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <span>
#include <vector>

namespace lumvane {

// A language tag as the localisation sees it. Only the language code chooses the texts; script
// and country are kept so that an unsupported locale can be named in full.
struct AppLocale {
  QString languageCode;
  QString scriptCode;
  QString countryCode;

  // A locale of a language code alone, in its canonical form ("ES" and "es" are both "es").
  [[nodiscard]] static AppLocale fromLanguageCode(QStringView code);
  // "es-MX", "es_MX", "zh-Hans-CN": subtags after the script and country are ignored.
  [[nodiscard]] static AppLocale fromTag(QStringView tag);

  // The tag with "-" between its parts: "es-MX".
  [[nodiscard]] QString toString() const;

  friend bool operator==(const AppLocale&, const AppLocale&) = default;
};

// Arabic, English and Spanish, by language code only; the first is the fallback.
[[nodiscard]] std::span<const AppLocale> supportedAppLocales();

[[nodiscard]] bool isSupportedAppLocale(const AppLocale& locale);

// The locale the screens use: the configured one when its language is supported, otherwise the
// first supported language among the system's preferred ones, otherwise the fallback. An
// unsupported configured code is treated as no configuration at all.
[[nodiscard]] AppLocale resolveAppLocale(const std::optional<AppLocale>& configured,
                                         std::span<const AppLocale> systemPreferred);

// The operator's preferred system languages, most preferred first.
[[nodiscard]] std::vector<AppLocale> systemPreferredLocales();

}  // namespace lumvane
