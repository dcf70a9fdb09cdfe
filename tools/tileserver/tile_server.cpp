/*
 * Turns bytes arriving on loopback connections into HTTP answers, driven by Qt's signals.
 * onConnection gives each socket its own buffer in pending_; onReadable collects bytes there, cuts
 * off each finished request head and writes back what respond() makes of its path. respond() reads
 * no connection state, so it can be called without a socket.
 */
#include "tools/tileserver/tile_server.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>

#include "tools/tileserver/tile_maker.h"

namespace tiles {

namespace {

// Far beyond any request line and headers a tile client sends.
constexpr qsizetype kMaxRequestBytes = 16 * 1024;
constexpr std::int64_t kMaxZoom = 22;

QByteArray reasonOf(int status) {
  return status == 200 ? "OK" : status == 405 ? "Method Not Allowed" : "Not Found";
}

bool validTile(std::int64_t z, std::int64_t x, std::int64_t y) {
  // The zoom is capped before the shift, since shifting by 64 or more is undefined; the next line
  // still rejects it. Zoom 3 gives size 8, so x and y run from 0 to 7.
  const std::int64_t size = std::int64_t{1} << std::min(z, kMaxZoom);
  return z >= 0 && z <= kMaxZoom && x >= 0 && y >= 0 && x < size && y < size;
}

}  // namespace

TileServer::TileServer(std::uint64_t seed) : hills_(seed) {
  connect(&server_, &QTcpServer::newConnection, this, &TileServer::onConnection);
}

bool TileServer::listen(std::uint16_t port) {
  return server_.listen(QHostAddress(QHostAddress::LocalHost), port);
}

TileServer::Response TileServer::respond(const QByteArray& path) const {
  static const QRegularExpression elevation(QStringLiteral("^/srtm/(\\d+)/(\\d+)/(\\d+)\\.ddm$"));
  static const QRegularExpression map(QStringLiteral("^(/.*)?/tile/(\\d+)/(\\d+)/(\\d+)$"));
  const QString text =
      QString::fromUtf8(path.left(path.indexOf('?') < 0 ? path.size() : path.indexOf('?')));
  if (const auto found = elevation.match(text); found.hasMatch()) {
    const auto z = found.captured(1).toLongLong();
    const auto y = found.captured(2).toLongLong();
    const auto x = found.captured(3).toLongLong();
    if (validTile(z, x, y)) {
      return {200, "application/octet-stream", elevationTile(hills_, z, x, y)};
    }
  }
  if (const auto found = map.match(text); found.hasMatch()) {
    // Group 1 is the optional path before /tile, so the numbers start at group 2.
    const auto z = found.captured(2).toLongLong();
    const auto y = found.captured(3).toLongLong();
    const auto x = found.captured(4).toLongLong();
    if (validTile(z, x, y)) {
      return {200, "image/png", mapTile(found.captured(1), z, x, y)};
    }
  }
  return {404, "text/plain", "no such tile\n"};
}

void TileServer::onConnection() {
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    pending_[socket];
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
    // The socket is still emitting this signal, so its deletion is left to the event loop; its
    // buffer goes at once, leaving no entry for a dead socket.
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      pending_.erase(socket);
      socket->deleteLater();
    });
  }
}

void TileServer::onReadable(QTcpSocket* socket) {
  QByteArray& buffer = pending_[socket];
  buffer += socket->readAll();
  // One read may bring half a request or several, so each complete head is answered and the
  // remainder waits for the next read.
  for (qsizetype end = buffer.indexOf("\r\n\r\n"); end >= 0; end = buffer.indexOf("\r\n\r\n")) {
    const QByteArray head = buffer.left(end);
    buffer.remove(0, end + 4);
    const QList<QByteArray> request = head.left(head.indexOf("\r\n")).split(' ');
    Response response;
    if (request.size() < 2 || request[0] != "GET") {
      response = {405, "text/plain", "GET only\n"};
    } else {
      response = respond(request[1]);
    }
    socket->write("HTTP/1.1 " + QByteArray::number(response.status) + " " +
                  reasonOf(response.status) + "\r\nContent-Type: " + response.contentType +
                  "\r\nContent-Length: " + QByteArray::number(response.body.size()) +
                  "\r\nConnection: keep-alive\r\n\r\n" + response.body);
  }
  // Finished requests are already removed, so only an incomplete head counts towards the limit.
  // Closing may run the disconnected handler at once, which erases buffer: do not use it
  // afterwards.
  if (buffer.size() > kMaxRequestBytes) {
    socket->disconnectFromHost();
  }
}

}  // namespace tiles
