#pragma once

#include <QObject>
#include <QVariantList>

namespace lumvane {

// The compass strip's markers, owned by the flight screen: the strip draws them and the
// home-point marker keeps its entry in them. Empty at creation.
class CompassController : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList markers READ markers WRITE setMarkers NOTIFY markersChanged)

 public:
  using QObject::QObject;

  [[nodiscard]] QVariantList markers() const { return markers_; }
  void setMarkers(const QVariantList& markers) {
    if (markers == markers_) {
      return;
    }
    markers_ = markers;
    emit markersChanged();
  }

 signals:
  void markersChanged();

 private:
  QVariantList markers_;
};

}  // namespace lumvane
