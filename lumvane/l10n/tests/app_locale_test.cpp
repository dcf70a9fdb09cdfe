/*
 * Pins down how a locale tag is split into language, script and country, which locales are
 * supported, and how one is chosen from a configured code and the system's languages. The two
 * larger tests are tables run through one loop, and each expectation prints its tag or case name
 * so that a failure points to its row. The system lists are built with the parser that the first
 * test checks, so a parsing fault can show up in both.
 */
#include "lumvane/l10n/app_locale.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumvane {
namespace {

std::vector<AppLocale> tags(std::initializer_list<const char*> list) {
  std::vector<AppLocale> locales;
  for (const char* tag : list) {
    locales.push_back(AppLocale::fromTag(QString::fromUtf8(tag)));
  }
  return locales;
}

TEST(AppLocale, ParsesTagsIntoCanonicalParts) {
  struct Case {
    const char* tag;
    const char* language;
    const char* script;
    const char* country;
    const char* text;
  };
  // Letter case is normalised part by part and an underscore separates like a hyphen, so "es_mx"
  // becomes "es-MX". Three digits count as a country ("es-419"), while a variant such as "1996"
  // and everything from "-u-" on are dropped. The old Hebrew code "iw" comes out as "he".
  const Case cases[] = {
      {"es", "es", "", "", "es"},
      {"es-MX", "es", "", "MX", "es-MX"},
      {"es_mx", "es", "", "MX", "es-MX"},
      {"AR-eg", "ar", "", "EG", "ar-EG"},
      {"zh-hant-TW", "zh", "Hant", "TW", "zh-Hant-TW"},
      {"es-419", "es", "", "419", "es-419"},
      {"en-US-u-ca-gregory", "en", "", "US", "en-US"},
      {"de-1996", "de", "", "", "de"},
      {"iw-IL", "he", "", "IL", "he-IL"},
      {"C", "c", "", "", "c"},
      {"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    const AppLocale locale = AppLocale::fromTag(QString::fromUtf8(c.tag));
    EXPECT_EQ(locale.languageCode.toStdString(), c.language) << c.tag;
    EXPECT_EQ(locale.scriptCode.toStdString(), c.script) << c.tag;
    EXPECT_EQ(locale.countryCode.toStdString(), c.country) << c.tag;
    EXPECT_EQ(locale.toString().toStdString(), c.text) << c.tag;
  }
}

TEST(AppLocale, SupportedLocalesAreArabicEnglishSpanishInThatOrder) {
  std::vector<std::string> codes;
  for (const AppLocale& locale : supportedAppLocales()) {
    EXPECT_TRUE(locale.scriptCode.isEmpty() && locale.countryCode.isEmpty());
    codes.push_back(locale.languageCode.toStdString());
  }
  // Comparing whole vectors makes the order part of the check, so a reordered list fails too.
  EXPECT_EQ(codes, (std::vector<std::string>{"ar", "en", "es"}));
}

TEST(AppLocale, ResolvesConfiguredThenSystemLanguagesThenArabic) {
  struct Case {
    const char* name;
    std::optional<const char*> configured;
    std::vector<AppLocale> system;
    const char* expected;
  };
  // Only the language decides, and the result carries no country. With "de" configured and "fr",
  // "en-US" on the system, the first two are passed over and "en-US" gives "en".
  const Case cases[] = {
      {"configured Spanish on an English system", "es", tags({"en-US", "en"}), "es"},
      {"configured code in another case", "EN", tags({"es-ES"}), "en"},
      {"no configuration on a German system", std::nullopt, tags({"de-DE", "de"}), "ar"},
      {"French first, Spanish second", std::nullopt, tags({"fr-FR", "es-ES"}), "es"},
      {"a country does not matter", std::nullopt, tags({"es-MX"}), "es"},
      {"first supported system language wins", std::nullopt, tags({"en-GB", "es"}), "en"},
      {"no system languages at all", std::nullopt, {}, "ar"},
      {"unsupported configuration tries the system", "de", tags({"fr", "en-US"}), "en"},
      {"unsupported configuration, unsupported system", "de", tags({"fr"}), "ar"},
      {"empty configured code", "", tags({"es"}), "es"},
  };
  for (const auto& c : cases) {
    const std::optional<AppLocale> configured =
        c.configured ? std::optional(AppLocale::fromLanguageCode(QString::fromUtf8(*c.configured)))
                     : std::nullopt;
    const AppLocale resolved = resolveAppLocale(configured, c.system);
    EXPECT_EQ(resolved.toString().toStdString(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace lumvane
