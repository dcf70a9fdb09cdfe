/*
 * Serves scripted HTTP/1.1 answers to tests over loopback and records what was asked. The
 * constructor sets up a plain or TLS listener, and accept() gives each socket a buffer that
 * serve() fills and cuts into request heads. The handler turns a path into a reply, which answer()
 * writes at once or which waits in held_ until release(). The work hangs on Qt signals, so the
 * event loop must run for a request to be seen.
 */
#include "lumvane/net/tests/loopback_http_server.h"

#include <QFile>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

#include "common/async/fake_scheduler.h"

namespace lumvane::testing {

namespace {

QByteArray readFile(const char* name) {
  QFile file(QStringLiteral(LOOPBACK_TLS_DIR "/") + QLatin1String(name));
  if (!file.open(QIODevice::ReadOnly)) {
    qFatal("test TLS material missing: %s", name);
  }
  return file.readAll();
}

QByteArray reasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

struct LoopbackHttpServer::Connection {
  // The readyRead handler shares ownership of this state and lives as long as the socket, so the
  // state must not own the socket in turn.
  QPointer<QTcpSocket> socket;
  QByteArray pending;
};

LoopbackHttpServer::LoopbackHttpServer(bool tls) : tls_(tls) {
  if (tls) {
    auto server = std::make_unique<QSslServer>();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(readFile("server.pem")));
    configuration.setPrivateKey(QSslKey(readFile("server.key"), QSsl::Ec));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    server->setSslConfiguration(configuration);
    server_ = std::move(server);
  } else {
    server_ = std::make_unique<QTcpServer>();
  }
  QObject::connect(server_.get(), &QTcpServer::pendingConnectionAvailable, server_.get(), [this] {
    // One signal may stand for several waiting connections, so the queue is drained.
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
      accept(socket);
    }
  });
  // Port 0 lets the system pick a free port, which origin() reads back.
  if (!server_->listen(QHostAddress(QHostAddress::LocalHost), 0)) {
    qFatal("loopback server cannot listen");
  }
}

LoopbackHttpServer::~LoopbackHttpServer() { server_->close(); }

std::string LoopbackHttpServer::origin() const {
  return std::string(tls_ ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(server_->serverPort());
}

QList<QSslCertificate> LoopbackHttpServer::certificateAuthority() {
  return {QSslCertificate(readFile("ca.pem"))};
}

void LoopbackHttpServer::accept(QTcpSocket* socket) {
  socket->setParent(server_.get());
  auto connection = std::make_shared<Connection>();
  connection->socket = socket;
  QObject::connect(socket, &QTcpSocket::readyRead, socket,
                   [this, connection] { serve(connection); });
  ++openConnections_;
  QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
    --openConnections_;
    socket->deleteLater();
  });
}

void LoopbackHttpServer::serve(const std::shared_ptr<Connection>& connection) {
  QTcpSocket* const socket = connection->socket;
  if (socket == nullptr) {
    return;
  }
  connection->pending += socket->readAll();
  // A read may bring part of a head or several heads: the loop serves the complete ones and leaves
  // the rest in pending for the next readyRead. Bodies are not parsed, so requests must come
  // without one.
  for (;;) {
    const qsizetype end = connection->pending.indexOf("\r\n\r\n");
    if (end < 0) {
      return;
    }
    const QByteArray head = connection->pending.left(end);
    connection->pending.remove(0, end + 4);
    // "GET /a HTTP/1.1" splits into three words, and words[1] is "/a".
    const QList<QByteArray> words = head.left(head.indexOf("\r\n")).split(' ');
    const std::string path = words.size() > 1 ? words[1].toStdString() : std::string();
    requests_.push_back(path);
    heads_.push_back(head.toStdString());
    LoopbackReply reply = handler_ ? handler_(path) : LoopbackReply{404, {}};
    if (reply.hold) {
      held_.push_back(Held{socket, std::move(reply)});
      peakHeld_ = std::max(peakHeld_, held());
    } else {
      answer(socket, reply);
    }
  }
}

void LoopbackHttpServer::release() {
  // Emptied before answering, so held() is already 0 and a reply held from now on waits for the
  // next release().
  auto held = std::exchange(held_, {});
  for (const Held& entry : held) {
    if (entry.socket) {
      answer(entry.socket, entry.reply);
    }
  }
}

void LoopbackHttpServer::answer(QTcpSocket* socket, const LoopbackReply& reply) {
  QByteArray message = "HTTP/1.1 " + QByteArray::number(reply.status) + " " +
                       reasonOf(reply.status) +
                       "\r\nContent-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
  if (!reply.contentEncoding.isEmpty()) {
    message += "Content-Encoding: " + reply.contentEncoding + "\r\n";
  }
  message += "\r\n";
  // Content-Length above still gives the full size: a 10-byte body with truncateAt 4 announces 10
  // and sends 4. Zero sends the head alone.
  if (reply.truncateAt >= 0) {
    message += reply.body.left(reply.truncateAt);
    socket->write(message);
    // Closes after the bytes already written have gone out.
    socket->disconnectFromHost();
    return;
  }
  message += reply.body;
  socket->write(message);
}

}  // namespace lumvane::testing
