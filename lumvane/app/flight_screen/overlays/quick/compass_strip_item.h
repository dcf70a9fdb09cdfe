#pragma once

#include <QtQml/qqmlregistration.h>
#include <QQuickPaintedItem>
#include <QVariantList>

#include <vector>

namespace lumvane {

// The compass strip: scale, letters, markers and heading mark, painted in one pass. The item
// reaches over the box's padding around the strip (16b left and right, 8b above and below), where
// edge labels and marker backgrounds may reach. Repaints only when the heading, the marker list or
// the scale changes.
class CompassStripItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double heading READ heading WRITE setHeading NOTIFY headingChanged)
  Q_PROPERTY(QVariantList markers READ markers WRITE setMarkers NOTIFY markersChanged)
  Q_PROPERTY(double unit READ unit WRITE setUnit NOTIFY unitChanged)
  Q_PROPERTY(double marginX READ marginX NOTIFY unitChanged)
  Q_PROPERTY(double marginY READ marginY NOTIFY unitChanged)

 public:
  explicit CompassStripItem(QQuickItem* parent = nullptr);

  [[nodiscard]] double heading() const noexcept { return heading_; }
  void setHeading(double heading);
  [[nodiscard]] QVariantList markers() const { return markers_; }
  void setMarkers(const QVariantList& markers);
  [[nodiscard]] double unit() const noexcept { return unit_; }
  void setUnit(double unit);
  [[nodiscard]] double marginX() const noexcept { return 16 * unit_; }
  [[nodiscard]] double marginY() const noexcept { return 8 * unit_; }

  void paint(QPainter* painter) override;

 signals:
  void headingChanged();
  void markersChanged();
  void unitChanged();

 private:
  double heading_ = 0.0;
  QVariantList markers_;
  std::vector<double> bearings_;
  double unit_ = 1.0;
};

}  // namespace lumvane
