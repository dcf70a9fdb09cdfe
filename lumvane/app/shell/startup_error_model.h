#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include "lumvane/app/shell/engine_singleton.h"

namespace lumvane {

// What the start-up error screen shows ("StartupError" in QML): the error's own message, without
// the reasons of its causes, and its full formatted text.
class StartupErrorModel : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(StartupError)
  QML_SINGLETON
  Q_PROPERTY(QString message READ message CONSTANT)
  Q_PROPERTY(QString details READ details CONSTANT)

 public:
  static StartupErrorModel* create(QQmlEngine* engine, QJSEngine*) {
    return engineSingleton<StartupErrorModel>(*engine);
  }

  StartupErrorModel(QString message, QString details, QObject* parent = nullptr)
      : QObject(parent), message_(std::move(message)), details_(std::move(details)) {}

  [[nodiscard]] QString message() const { return message_; }
  [[nodiscard]] QString details() const { return details_; }

 private:
  QString message_;
  QString details_;
};

}  // namespace lumvane
