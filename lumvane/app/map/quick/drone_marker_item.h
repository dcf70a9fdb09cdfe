#pragma once

#include <QtQml/qqmlregistration.h>
#include <QQuickPaintedItem>

namespace lumvane::mapview {

// The drone chevron as a QML item; the view turns it with `rotation`, set directly.
class DroneMarkerItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT

 public:
  explicit DroneMarkerItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;
};

}  // namespace lumvane::mapview
