#pragma once

#include <QString>

#include <string>

#include "common/errors/error_types.h"
#include "lumvane/l10n/app_locale.h"
#include "lumvane/l10n/app_localizations.h"

namespace lumvane {

// The texts of the locale's language. An unsupported language is an error that names the locale.
[[nodiscard]] common::Result<const AppLocalizations*> lookupAppLocalizations(
    const AppLocale& locale);

// What the user interface asks when it needs the texts of a locale. Loading never waits, and the
// texts never change while the application runs, so they never need loading again.
class AppLocalizationsDelegate {
 public:
  [[nodiscard]] bool isSupported(const AppLocale& locale) const;
  [[nodiscard]] common::Result<const AppLocalizations*> load(const AppLocale& locale) const;
  [[nodiscard]] bool shouldReload(const AppLocalizationsDelegate& old) const;
};

// The texts a screen shows: those its place in the interface provides, or the English ones where
// nothing provides any (above the application frame, in tools).
[[nodiscard]] const AppLocalizations& l10n(const AppLocalizations* provided = nullptr);

// The texts of the language `languageCode` names; English for a code the table does not have.
[[nodiscard]] const AppLocalizations& textsIn(const QString& languageCode);

// One fixed text as the operator reads it and as the log keeps it, in English.
struct OperatorText {
  std::string shown;
  std::string logged;
};
[[nodiscard]] OperatorText operatorText(QString (AppLocalizations::*text)() const,
                                        const AppLocalizations& shownIn);

}  // namespace lumvane
