/*
 * Serves one prepared PNG over loopback HTTP from the event loop, so that loop must run for
 * requests to be answered. Bytes collect per socket until a request's closing blank line arrives.
 * tileServerOrigin() instead learns the address of a tile server running as a separate program
 * from its output.
 */
#include "system_tests/support/tile_server.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTcpSocket>

#include "system_tests/support/child.h"

namespace station_testing {

TileServer::TileServer() {
  QImage tile(256, 256, QImage::Format_RGB32);
  tile.fill(QColor(0xC8, 0xD8, 0xC0));
  QPainter painter(&tile);
  // The one-pixel pen reaches row and column 255, so the outline lies on the tile's edge.
  painter.drawRect(0, 0, 255, 255);
  painter.end();
  QBuffer buffer(&png_);
  buffer.open(QIODevice::WriteOnly);
  tile.save(&buffer, "PNG");
  // Port 0 lets the system choose a free port, which address() reports.
  server_.listen(QHostAddress::LocalHost, 0);
  QObject::connect(&server_, &QTcpServer::newConnection, [this] {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(*socket); });
      QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
        pending_.erase(socket);
        socket->deleteLater();
      });
    }
  });
}

QString TileServer::address() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort());
}

void TileServer::answer(QTcpSocket& socket) {
  QByteArray& pending = pending_[&socket];
  pending += socket.readAll();
  // One read may bring part of a request or several; an unfinished tail stays for the next read.
  for (qsizetype end = pending.indexOf("\r\n\r\n"); end >= 0; end = pending.indexOf("\r\n\r\n")) {
    pending.remove(0, end + 4);
    ++requests_;
    socket.write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                 QByteArray::number(png_.size()) + "\r\n\r\n" + png_);
  }
}

QString tileServerOrigin(Child& tiles, int limitMs) {
  static const QRegularExpression served(QStringLiteral("tile server on (\\S+)"));
  if (!tiles.waitFor([&] { return served.match(tiles.output()).hasMatch(); }, limitMs)) {
    return {};
  }
  return served.match(tiles.output()).captured(1);
}

}  // namespace station_testing
