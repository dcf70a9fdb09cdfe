/*
 * Checks that texts are found by language alone, that the delegate agrees with the free lookup
 * function, and what each reports for a language without texts. It also covers the fallback for
 * screens that are handed no texts.
 */
#include "lumvane/l10n/localization.h"

#include <gtest/gtest.h>

#include <string>

namespace lumvane {
namespace {

TEST(Localization, LooksUpTheImplementationByLanguageCode) {
  struct Case {
    const char* tag;
    const char* localeName;
    const char* save;
  };
  const Case cases[] = {
      {"ar", "ar", "حفظ"},        {"en", "en", "Save"},    {"es", "es", "Guardar"},
      {"es-MX", "es", "Guardar"}, {"EN-gb", "en", "Save"}, {"ar-Arab-EG", "ar", "حفظ"},
  };
  const AppLocalizationsDelegate delegate;
  for (const auto& c : cases) {
    const AppLocale locale = AppLocale::fromTag(QString::fromUtf8(c.tag));
    // The result unpacks into a value and an error. The value is dereferenced below, so the error
    // is asserted first and a failed lookup ends the test there.
    const auto [texts, error] = lookupAppLocalizations(locale);
    ASSERT_EQ(error, nullptr) << c.tag;
    EXPECT_EQ((*texts)->localeName().toStdString(), c.localeName) << c.tag;
    EXPECT_EQ((*texts)->save().toStdString(), c.save) << c.tag;
    EXPECT_TRUE(delegate.isSupported(locale)) << c.tag;
    // These are pointers, so the delegate has to return the very object the lookup found, not an
    // equal one.
    EXPECT_EQ(delegate.load(locale).value(), *texts) << c.tag;
  }
}

TEST(Localization, UnsupportedLocaleIsAnErrorNamingIt) {
  const AppLocalizationsDelegate delegate;
  for (const char* tag : {"de-DE", "fr", "", "iw"}) {
    const AppLocale locale = AppLocale::fromTag(QString::fromUtf8(tag));
    EXPECT_FALSE(delegate.isSupported(locale)) << tag;
    const auto result = delegate.load(locale);
    ASSERT_FALSE(result.ok()) << tag;
    const auto* internal = dynamic_cast<const common::InternalError*>(result.error().get());
    ASSERT_NE(internal, nullptr) << tag;
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test. The expected name comes from the parsed locale, not the raw tag: "iw" is parsed to
    // "he", and the message has to quote "he".
    EXPECT_EQ(
        internal->message().rfind("AppLocalizations.delegate failed to load unsupported locale \"" +
                                      locale.toString().toStdString() + "\". ",
                                  0),
        0U)
        << internal->message();
  }
  const auto result = lookupAppLocalizations(AppLocale::fromTag(u"de-DE"));
  EXPECT_EQ(result.error()->internalMessage(),
            "Internal error. AppLocalizations.delegate failed to load unsupported locale "
            "\"de-DE\". This is likely a fault of the text table generator; please report it to "
            "its maintainers with the steps that led to it.");
}

TEST(Localization, WithoutProvidedTextsScreensGetEnglish) {
  EXPECT_EQ(l10n().localeName().toStdString(), "en");
  EXPECT_EQ(l10n(nullptr).save().toStdString(), "Save");
  const AppLocalizationsEs spanish;
  // Comparing addresses shows that the provided object itself comes back, whatever its language.
  EXPECT_EQ(&l10n(&spanish), &spanish);
}

}  // namespace
}  // namespace lumvane
