/*
 * Computes the bodies of both kinds of tile on each call from their coordinates plus the hills or
 * the layer's name, storing nothing in between. Tile positions turn into degrees through the
 * inverse Web Mercator projection, which elevationTile uses for its samples and mapTile for its
 * corner label. Neither function checks that x and y exist at zoom z; respond() does so before
 * calling them.
 */
#include "tools/tileserver/tile_maker.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>

#include <bit>
#include <cmath>
#include <numbers>

namespace tiles {

namespace {

double longitudeOf(double column, std::int64_t z) {
  return column / std::exp2(static_cast<double>(z)) * 360.0 - 180.0;
}

// Row 0 gives n = pi and about 85.05 degrees north, the middle row the equator, and row 2^z the
// same latitude south.
double latitudeOf(double row, std::int64_t z) {
  const double n = std::numbers::pi * (1.0 - 2.0 * row / std::exp2(static_cast<double>(z)));
  return std::atan(std::sinh(n)) * 180.0 / std::numbers::pi;
}

}  // namespace

// Needs n of at least 2, as positions are divided by n - 1.
QByteArray elevationTile(const Hills& hills, std::int64_t z, std::int64_t x, std::int64_t y,
                         std::int64_t n) {
  QByteArray bytes;
  bytes.reserve(static_cast<qsizetype>(n * n * 4));
  const double last = static_cast<double>(n - 1);
  for (std::int64_t row = 0; row < n; ++row) {
    // The fraction runs from 0 to 1 inclusive: with 64 samples the last row is at y + 63/63, the
    // first row of the tile below, so neighbours meet without a step.
    const double latitude = latitudeOf(static_cast<double>(y) + static_cast<double>(row) / last, z);
    for (std::int64_t column = 0; column < n; ++column) {
      const double longitude =
          longitudeOf(static_cast<double>(x) + static_cast<double>(column) / last, z);
      const auto bits =
          std::bit_cast<std::uint32_t>(static_cast<float>(hills.heightAt(latitude, longitude)));
      // Shifting puts the low byte first on any machine: 500.0 is 0x43FA0000 and is stored as 00
      // 00 FA 43.
      for (int shift = 0; shift < 32; shift += 8) {
        bytes.append(static_cast<char>((bits >> shift) & 0xffU));
      }
    }
  }
  return bytes;
}

QByteArray mapTile(const QString& layer, std::int64_t z, std::int64_t x, std::int64_t y) {
  const bool imagery = layer.contains(QStringLiteral("imagery"), Qt::CaseInsensitive);
  QImage image(kMapTilePixels, kMapTilePixels, QImage::Format_RGB32);
  // A checkerboard of two shades, so that neighbouring tiles can be told apart.
  const bool odd = ((x + y) & 1) != 0;
  const QColor ground = imagery ? (odd ? QColor(74, 102, 70) : QColor(84, 112, 78))
                                : (odd ? QColor(236, 232, 222) : QColor(244, 241, 233));
  const QColor lines = imagery ? QColor(150, 180, 140) : QColor(190, 184, 170);
  const QColor text = imagery ? QColor(240, 240, 230) : QColor(70, 70, 80);
  image.fill(ground);
  QPainter painter(&image);
  painter.setPen(QPen(lines, 1));
  for (int at = kMapTilePixels / 4; at < kMapTilePixels; at += kMapTilePixels / 4) {
    painter.drawLine(at, 0, at, kMapTilePixels);
    painter.drawLine(0, at, kMapTilePixels, at);
  }
  painter.setPen(QPen(text, 2));
  painter.drawRect(1, 1, kMapTilePixels - 2, kMapTilePixels - 2);
  QFont font = painter.font();
  font.setPixelSize(18);
  font.setBold(true);
  painter.setFont(font);
  // The label reads z/x/y although the request path has the row first: /tile/14/5800/8556 shows
  // 14/8556/5800.
  const QString name = QStringLiteral("%1/%2/%3").arg(z).arg(x).arg(y);
  painter.drawText(QRect(0, 0, kMapTilePixels, kMapTilePixels), Qt::AlignCenter, name);
  font.setPixelSize(12);
  font.setBold(false);
  painter.setFont(font);
  const QString corner = QStringLiteral("%1, %2")
                             .arg(latitudeOf(static_cast<double>(y), z), 0, 'f', 4)
                             .arg(longitudeOf(static_cast<double>(x), z), 0, 'f', 4);
  painter.drawText(QRect(6, 4, kMapTilePixels - 12, 20), Qt::AlignLeft | Qt::AlignTop, corner);
  painter.end();
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

}  // namespace tiles
