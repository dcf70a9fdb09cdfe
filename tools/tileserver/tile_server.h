#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpServer>

#include <cstdint>
#include <map>
#include <memory>

#include "tools/tileserver/hills.h"

class QTcpSocket;

namespace tiles {

// Answers HTTP GETs on loopback with generated tiles, so that a station has a map and terrain
// without the internet:
//   /srtm/{z}/{y}/{x}.ddm                   elevation tiles of the hills (tile_maker)
//   <any path>/tile/{z}/{y}/{x}             map tiles; a path naming "imagery" gets the dark layer
// Everything else is 404. Requests on one connection are answered in order (keep-alive).
class TileServer : public QObject {
 public:
  explicit TileServer(std::uint64_t seed);

  // Port 0 takes any free one.
  bool listen(std::uint16_t port);
  [[nodiscard]] std::uint16_t port() const { return server_.serverPort(); }

  struct Response {
    int status = 404;
    QByteArray contentType;
    QByteArray body;
  };
  [[nodiscard]] Response respond(const QByteArray& path) const;

 private:
  void onConnection();
  void onReadable(QTcpSocket* socket);

  Hills hills_;
  std::map<QTcpSocket*, QByteArray> pending_;
  // Last, so it goes first: its sockets' disconnects still find the map of pending requests.
  QTcpServer server_;
};

}  // namespace tiles
