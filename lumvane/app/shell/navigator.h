#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include "lumvane/app/shell/engine_singleton.h"

namespace lumvane {

class AppFacade;

// The page stack's requests ("Navigator" in QML): screens push named routes and pop; the root's
// stack performs them. Which page a route opens is decided at the push.
class Navigator : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  static Navigator* create(QQmlEngine* engine, QJSEngine*) {
    return engineSingleton<Navigator>(*engine);
  }

  explicit Navigator(const AppFacade& app, QObject* parent = nullptr);

  Q_INVOKABLE void push(const QString& routeName, const QVariantMap& arguments = {});
  Q_INVOKABLE void pop();

  // The screen a route opens now, its QML page (a placeholder for screens not built yet) and
  // whether the page is dropped while covered.
  Q_INVOKABLE QString screenFor(const QString& routeName) const;
  Q_INVOKABLE QUrl pageFor(const QString& screen) const;
  Q_INVOKABLE bool dropsWhileCovered(const QString& screen) const;

 signals:
  void pushRequested(const QString& routeName, const QString& screen, const QVariantMap& arguments);
  void popRequested();

 private:
  const AppFacade& app_;
};

}  // namespace lumvane
