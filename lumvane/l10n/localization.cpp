/*
 * Finds the text table for a locale and supplies English where a caller needs a table in any case.
 * The tables are function statics, so callers share them, may keep the pointers and must not
 * delete them. The lookup reports an unsupported language as an error, which textsIn turns into
 * English through l10n.
 */
#include "lumvane/l10n/localization.h"

namespace lumvane {
namespace {

const AppLocalizationsEn& english() {
  static const AppLocalizationsEn texts;
  return texts;
}

}  // namespace

common::Result<const AppLocalizations*> lookupAppLocalizations(const AppLocale& locale) {
  static const AppLocalizationsAr arabic;
  static const AppLocalizationsEs spanish;
  // The canonical form lets "ES" find the Spanish table; script and country appear only in the
  // error text.
  const QString language = AppLocale::fromLanguageCode(locale.languageCode).languageCode;
  if (language == arabic.localeName()) {
    return &arabic;
  }
  if (language == english().localeName()) {
    return &english();
  }
  if (language == spanish.localeName()) {
    return &spanish;
  }
  return common::InternalError::create(
      "AppLocalizations.delegate failed to load unsupported locale \"" +
      locale.toString().toStdString() +
      "\". This is likely a fault of the text table generator; please report it to its "
      "maintainers with the steps that led to it.");
}

bool AppLocalizationsDelegate::isSupported(const AppLocale& locale) const {
  return isSupportedAppLocale(locale);
}

common::Result<const AppLocalizations*> AppLocalizationsDelegate::load(
    const AppLocale& locale) const {
  return lookupAppLocalizations(locale);
}

bool AppLocalizationsDelegate::shouldReload(const AppLocalizationsDelegate& /*old*/) const {
  return false;
}

const AppLocalizations& l10n(const AppLocalizations* provided) {
  return provided != nullptr ? *provided : english();
}

const AppLocalizations& textsIn(const QString& languageCode) {
  // For an unsupported code the lookup holds no table, so value_or yields null and l10n answers
  // with English.
  auto [found, error] = lookupAppLocalizations(AppLocale::fromLanguageCode(languageCode));
  return l10n(found.value_or(nullptr));
}

// Calls one getter on two tables, the shown one first and English second; text must not be null.
OperatorText operatorText(QString (AppLocalizations::*text)() const,
                          const AppLocalizations& shownIn) {
  return {(shownIn.*text)().toStdString(), (english().*text)().toStdString()};
}

}  // namespace lumvane
