#pragma once

#include <QByteArray>
#include <QString>
#include <QTcpServer>

#include <cstdint>
#include <map>

class QTcpSocket;

namespace station_testing {

class Child;

// A loopback map tile server in the test's own process, answering every request with one
// 256 x 256 PNG and counting them.
class TileServer {
 public:
  TileServer();
  TileServer(const TileServer&) = delete;
  TileServer& operator=(const TileServer&) = delete;

  // "http://127.0.0.1:<port>"
  [[nodiscard]] QString address() const;
  [[nodiscard]] long long requests() const { return requests_; }

 private:
  // Every complete request the socket holds, in order.
  void answer(QTcpSocket& socket);

  QByteArray png_;
  std::map<QTcpSocket*, QByteArray> pending_;
  long long requests_ = 0;
  // Last, so that it ends first: the sockets it deletes as it ends report their disconnection to
  // handlers that use the members above.
  QTcpServer server_;
};

// The origin ("http://127.0.0.1:<port>") the tile server program `tiles` prints once it listens;
// empty when it ended or printed none within `limitMs`.
[[nodiscard]] QString tileServerOrigin(Child& tiles, int limitMs);

}  // namespace station_testing
