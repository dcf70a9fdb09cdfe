#pragma once

#include <QObject>
#include <QString>

namespace lumvane {

// The system clipboard for QML ("Clipboard").
class Clipboard : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  Q_INVOKABLE void setText(const QString& text) const;
  Q_INVOKABLE QString text() const;
};

}  // namespace lumvane
