#pragma once

#include <QObject>
#include <QString>

namespace lumvane {

// What the start-up error screen shows ("StartupError" in QML): the error's own message, without
// the reasons of its causes, and its full formatted text.
class StartupErrorModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString message READ message CONSTANT)
  Q_PROPERTY(QString details READ details CONSTANT)

 public:
  StartupErrorModel(QString message, QString details, QObject* parent = nullptr)
      : QObject(parent), message_(std::move(message)), details_(std::move(details)) {}

  [[nodiscard]] QString message() const { return message_; }
  [[nodiscard]] QString details() const { return details_; }

 private:
  QString message_;
  QString details_;
};

}  // namespace lumvane
