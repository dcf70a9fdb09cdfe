#pragma once

#include "common/testing/spin.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumvane::testing {

// What the server answers to one GET.
struct LoopbackReply {
  int status = 200;
  QByteArray body;
  // Held: the answer waits for release(); never released, the request stalls.
  bool hold = false;
  // Sends only this many body bytes and closes the connection (a truncated answer).
  qsizetype truncateAt = -1;
  // Sent as the Content-Encoding header when not empty; the body is sent as it is.
  QByteArray contentEncoding = QByteArray();

  static LoopbackReply held() {
    LoopbackReply reply;
    reply.hold = true;
    return reply;
  }
};

// An HTTP/1.1 server on 127.0.0.1 with a port of the system's choice, plain or TLS with a test
// certificate authority made at build time. Runs on the test's event loop.
class LoopbackHttpServer {
 public:
  explicit LoopbackHttpServer(bool tls);
  ~LoopbackHttpServer();

  void setHandler(std::function<LoopbackReply(const std::string& path)> handler) {
    handler_ = std::move(handler);
  }

  // "https://127.0.0.1:<port>" or "http://...".
  [[nodiscard]] std::string origin() const;
  [[nodiscard]] const std::vector<std::string>& requests() const { return requests_; }
  // The request line and header lines of each request, as received.
  [[nodiscard]] const std::vector<std::string>& heads() const { return heads_; }
  [[nodiscard]] int held() const { return static_cast<int>(held_.size()); }
  [[nodiscard]] int peakHeld() const { return peakHeld_; }
  [[nodiscard]] int openConnections() const { return openConnections_; }
  // Answers every held request.
  void release();

  // The authority that signed the server's certificate.
  [[nodiscard]] static QList<QSslCertificate> certificateAuthority();

 private:
  struct Connection;
  struct Held {
    QPointer<QTcpSocket> socket;
    LoopbackReply reply;
  };

  void accept(QTcpSocket* socket);
  void serve(const std::shared_ptr<Connection>& connection);
  static void answer(QTcpSocket* socket, const LoopbackReply& reply);

  bool tls_;
  std::unique_ptr<QTcpServer> server_;
  std::function<LoopbackReply(const std::string&)> handler_;
  std::vector<std::string> requests_;
  std::vector<std::string> heads_;
  std::vector<Held> held_;
  int peakHeld_ = 0;
  int openConnections_ = 0;
};

using common::spinUntil;

}  // namespace lumvane::testing
