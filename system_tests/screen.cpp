#include "system_tests/screen.h"

#include <QColor>

#include <cmath>
#include <functional>
#include <numbers>

namespace station_testing {

namespace {

constexpr int kMarkerMinPixels = 40;
// The arrow is 24 by 35 pixels in its 40-pixel box, so at any heading its blue spans at most 43
// pixels either way, and its white outline lies within that span (about 100 pixels of it). The
// video's test pattern has as much of that blue, spread wider, and no white at all.
constexpr int kMarkerMaxSpan = 48;
constexpr int kMarkerMinOutline = 30;
constexpr double kEarthRadius = 6378137.0;

int countPixels(const QImage& image, const std::function<bool(QRgb)>& take) {
  int count = 0;
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); ++x) {
      count += take(line[x]) ? 1 : 0;
    }
  }
  return count;
}

// The marker's fill, #0066FF, and its anti-aliased edge.
bool markerBlue(QRgb pixel) {
  return qBlue(pixel) > 200 && qRed(pixel) < 70 && qGreen(pixel) > 60 && qGreen(pixel) < 150;
}

}  // namespace

int differingPixels(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) {
    return a.width() * a.height();
  }
  const QImage left = a.convertToFormat(QImage::Format_RGB32);
  const QImage right = b.convertToFormat(QImage::Format_RGB32);
  int count = 0;
  for (int y = 0; y < left.height(); ++y) {
    const auto* l = reinterpret_cast<const QRgb*>(left.constScanLine(y));
    const auto* r = reinterpret_cast<const QRgb*>(right.constScanLine(y));
    for (int x = 0; x < left.width(); ++x) {
      count += (l[x] & 0xFFFFFF) != (r[x] & 0xFFFFFF) ? 1 : 0;
    }
  }
  return count;
}

std::optional<QPointF> droneMarker(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  // The middle of the arrow's bounding box: the point the marker is drawn around, whatever its
  // heading (the arrow's area lies mostly behind that point).
  QRect box;
  int count = 0;
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); ++x) {
      if (markerBlue(line[x])) {
        box = box.united(QRect(x, y, 1, 1));
        ++count;
      }
    }
  }
  // Blue cut off by the edge of the area may be a piece of anything.
  const bool cut = box.left() == 0 || box.top() == 0 || box.right() == rgb.width() - 1 ||
                   box.bottom() == rgb.height() - 1;
  if (count < kMarkerMinPixels || cut || box.width() > kMarkerMaxSpan ||
      box.height() > kMarkerMaxSpan) {
    return std::nullopt;
  }
  const int outline = countPixels(
      rgb.copy(box), [](QRgb p) { return qRed(p) > 220 && qGreen(p) > 220 && qBlue(p) > 220; });
  if (outline < kMarkerMinOutline) {
    return std::nullopt;
  }
  return QRectF(box).center();
}

int gotoPixels(const QImage& image) {
  // #66FF00.
  return countPixels(image, [](QRgb p) {
    return qGreen(p) > 220 && qBlue(p) < 60 && qRed(p) > 70 && qRed(p) < 140;
  });
}

int lightPixels(const QImage& image) {
  return countPixels(image,
                     [](QRgb p) { return qRed(p) > 235 && qGreen(p) > 235 && qBlue(p) > 235; });
}

int tooltipPixels(const QImage& image) {
  return countPixels(image,
                     [](QRgb p) { return qRed(p) > 240 && qGreen(p) > 240 && qBlue(p) > 190; });
}

int darkPixels(const QImage& image) {
  return countPixels(image, [](QRgb p) { return std::max({qRed(p), qGreen(p), qBlue(p)}) < 40; });
}

int labelPixels(const QImage& image) {
  // #DD1E1E1E over the map: nearly black grey.
  return countPixels(image, [](QRgb p) {
    return std::max({qRed(p), qGreen(p), qBlue(p)}) < 55 && std::abs(qRed(p) - qGreen(p)) < 16 &&
           std::abs(qGreen(p) - qBlue(p)) < 16;
  });
}

double metresPerPixel(double latitude, int zoom) {
  const double equator = 2 * std::numbers::pi * kEarthRadius;
  return equator * std::cos(latitude * std::numbers::pi / 180) / (256.0 * std::pow(2.0, zoom));
}

std::pair<double, double> movedBy(double lat, double lon, double north, double east) {
  const double toDegrees = 180 / std::numbers::pi;
  return {lat + north / kEarthRadius * toDegrees,
          lon + east / (kEarthRadius * std::cos(lat / toDegrees)) * toDegrees};
}

double metresBetween(double lat1, double lon1, double lat2, double lon2) {
  const double toRadians = std::numbers::pi / 180;
  const double north = (lat2 - lat1) * toRadians * kEarthRadius;
  const double east =
      (lon2 - lon1) * toRadians * kEarthRadius * std::cos((lat1 + lat2) / 2 * toRadians);
  return std::hypot(north, east);
}

}  // namespace station_testing
