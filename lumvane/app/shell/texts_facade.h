#pragma once

#include <QtQml/qqmlregistration.h>
#include <QJSValue>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "lumvane/app/shell/engine_singleton.h"

namespace lumvane {

class AppFacade;

// The screen texts of the resolved language ("Texts" in QML). `text` maps every key to its text,
// a composed one with its {placeholders}; bindings that read it are evaluated again when the
// language changes, so no screen keeps a translated text and the root is never reloaded. QML
// sees the map as a plain value (var): its keys are not properties the QML tools could check.
// Pages read `text` many times while they are built, so QML is handed one frozen script object
// per language instead of a conversion of the whole table on every read.
class TextsFacade : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Texts)
  QML_SINGLETON
  Q_PROPERTY(QJSValue text READ text NOTIFY textChanged)

 public:
  static TextsFacade* create(QQmlEngine* engine, QJSEngine*) {
    return engineSingleton<TextsFacade>(*engine);
  }

  explicit TextsFacade(const AppFacade& app, QObject* parent = nullptr);

  // Undefined until the object is seen by a QML engine, which is where it is read.
  [[nodiscard]] QJSValue text() const;

  // `pattern` with every {name} replaced by values[name]: Texts.compose(Texts.text.key, {...}).
  Q_INVOKABLE QString compose(const QString& pattern, const QVariantMap& values) const;

 signals:
  void textChanged();

 private:
  void load(const QString& languageCode);

  QVariantMap text_;
  // text_ as the engine's object; made on the first read after a language change.
  mutable QJSValue script_;
};

}  // namespace lumvane
