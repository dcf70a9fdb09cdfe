/*
 * Copies the catalog's texts in the current language into text_ and hands QML a single script
 * object converted from it. Construction and each language change run load, which refills text_
 * and drops the script object; textChanged follows only then, so bindings that react to it convert
 * and freeze the new table.
 */
#include "lumvane/app/shell/texts_facade.h"

#include <QJSEngine>
#include <QJSValueList>

#include "app_text_catalog.h"
#include "lumvane/app/shell/app_facade.h"
#include "lumvane/l10n/localization.h"

namespace lumvane {

TextsFacade::TextsFacade(const AppFacade& app, QObject* parent) : QObject(parent) {
  load(app.languageCode());
  connect(&app, &AppFacade::languageChanged, this, [this, &app] {
    load(app.languageCode());
    emit textChanged();
  });
}

QJSValue TextsFacade::text() const {
  if (script_.isUndefined()) {
    QJSEngine* const engine = qjsEngine(this);
    if (engine == nullptr) {
      // Nothing is cached here, so a later read tries again.
      return {};
    }
    script_ = engine->toScriptValue(text_);
    // Every reader shares the object, so none may change what the others show.
    engine->globalObject()
        .property(QStringLiteral("Object"))
        .property(QStringLiteral("freeze"))
        .call(QJSValueList{script_});
  }
  return script_;
}

QString TextsFacade::compose(const QString& pattern, const QVariantMap& values) const {
  QString text = pattern;
  for (auto it = values.cbegin(); it != values.cend(); ++it) {
    // "{n} of {m}" with n = 2 and m = 5 gives "2 of 5"; a placeholder without a value stays as
    // written.
    text.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), it.value().toString());
  }
  return text;
}

void TextsFacade::load(const QString& languageCode) {
  const AppLocalizations& texts = textsIn(languageCode);
  text_.clear();
  script_ = QJSValue();
  for (const AppTextEntry& entry : kAppTextCatalog) {
    text_.insert(QLatin1String(entry.key), entry.pattern(texts));
  }
}

}  // namespace lumvane

#include "moc_texts_facade.cpp"
