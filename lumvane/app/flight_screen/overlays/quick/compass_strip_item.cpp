/*
 * Paints the compass strip from a heading, a marker list and a scale. The setters store a changed
 * value, signal it and request a repaint; paint then has layoutCompassStrip place everything
 * inside the margins and draws the result. The markers are kept both as the property's list and as
 * plain bearings, which the layout takes.
 */
#include "lumvane/app/flight_screen/overlays/quick/compass_strip_item.h"

#include <QPainter>
#include <QPainterPath>

#include "lumvane/app/flight_screen/overlays/compass_markers.h"
#include "lumvane/app/flight_screen/overlays/compass_strip_layout.h"

namespace lumvane {
namespace {

const QColor kScale = QColor::fromRgba(0xFFFFFFFF);
const QColor kAmber = QColor::fromRgba(0xFFFFAA00);
const QColor kHeading = QColor::fromRgba(0xFF00FF00);
// The top byte is the alpha, 0x99 or 60 percent here; QColor::fromRgb would ignore it and give
// solid black.
const QColor kLetterBackground = QColor::fromRgba(0x99000000);

}  // namespace

CompassStripItem::CompassStripItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
}

void CompassStripItem::setHeading(double heading) {
  if (heading == heading_) {
    return;
  }
  heading_ = heading;
  emit headingChanged();
  update();
}

void CompassStripItem::setMarkers(const QVariantList& markers) {
  if (markers == markers_) {
    return;
  }
  markers_ = markers;
  // Rebuilt from the whole list, so bearings of removed markers do not linger.
  bearings_.clear();
  for (const CompassMarker& marker : compassMarkers(markers_)) {
    bearings_.push_back(marker.bearing);
  }
  emit markersChanged();
  update();
}

void CompassStripItem::setUnit(double unit) {
  // Written as a negation so that NaN is refused too; unit <= 0 would let it through.
  if (unit == unit_ || !(unit > 0)) {
    return;
  }
  unit_ = unit;
  emit unitChanged();
  update();
}

void CompassStripItem::paint(QPainter* painter) {
  const double b = unit_;
  // At unit 1 an item of 500 x 58 leaves a strip of 468 x 42.
  const QSizeF strip(width() - 2 * marginX(), height() - 2 * marginY());
  if (strip.width() <= 0 || strip.height() <= 0) {
    return;
  }
  const CompassStripFonts fonts(b);
  const CompassStripLayout layout = layoutCompassStrip(heading_, bearings_, strip, b, fonts);
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::TextAntialiasing);
  // Layout coordinates start at the strip's corner; after this shift, negative ones fall in the
  // margin.
  painter->translate(marginX(), marginY());

  // Flat caps end each tick exactly at its top and bottom. The pen's colour also serves the labels
  // and letters below.
  painter->setPen(QPen(kScale, 2 * b, Qt::SolidLine, Qt::FlatCap));
  for (const CompassTick& tick : layout.ticks) {
    painter->drawLine(QPointF(tick.x, tick.top), QPointF(tick.x, tick.bottom));
  }
  painter->setFont(fonts.label);
  for (const CompassText& label : layout.labels) {
    painter->drawText(label.rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, label.text);
  }
  painter->setFont(fonts.letter);
  for (const CompassText& letter : layout.letters) {
    painter->drawText(letter.rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, letter.text);
  }

  painter->setFont(fonts.marker);
  for (const CompassMarkerMark& mark : layout.markers) {
    // The pen is off for the shapes, which would otherwise get an outline, and on for the text,
    // which is drawn with it.
    painter->setPen(Qt::NoPen);
    painter->setBrush(kLetterBackground);
    painter->drawRoundedRect(mark.background, 3 * b, 3 * b);
    painter->setPen(kAmber);
    painter->drawText(mark.letter.rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip,
                      mark.letter.text);
    painter->setPen(Qt::NoPen);
    painter->setBrush(kAmber);
    painter->drawPolygon(mark.triangle);
  }

  // Drawn last, so the heading mark stays on top of a marker at the centre.
  painter->setPen(Qt::NoPen);
  painter->setBrush(kHeading);
  painter->drawPolygon(layout.headingMark);
}

}  // namespace lumvane

#include "moc_compass_strip_item.cpp"
