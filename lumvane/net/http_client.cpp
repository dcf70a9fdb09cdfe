#include "lumvane/net/http_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>

#include <utility>

#include "common/async/completer.h"
#include "common/lifetime/scope_exit.h"

namespace lumvane {

namespace {

// Whether the reply is the server's answer. Qt files the server's error statuses (4xx, 5xx) under
// the codes 201-299 and 401-499, but also a body it could not decompress (299): only a reply
// whose status is itself an error may carry one of those codes, every other error is a failure.
bool isServerAnswer(int status, QNetworkReply::NetworkError error) {
  const int code = static_cast<int>(error);
  return error == QNetworkReply::NoError ||
         (status >= 400 && ((code >= 201 && code <= 299) || (code >= 401 && code <= 499)));
}

}  // namespace

struct HttpClient::Exchange {
  QPointer<QNetworkReply> reply;
  // Receiver of this exchange's connections, so they can be cut without touching Qt's own.
  QObject receiver;
  common::Completer<common::Result<HttpResponse>> outcome;
  QByteArray body;
  std::int64_t maxBodyBytes = 0;

  // Ends the exchange with `error`; the reply's own finish then loses the race.
  void fail(common::QxErrorPtr error) {
    if (outcome.complete(common::Result<HttpResponse>(std::move(error)))) {
      abortReply();
    }
  }

  void abortReply() {
    if (reply) {
      QNetworkReply* const current = reply;
      reply = nullptr;
      QObject::disconnect(current, nullptr, &receiver, nullptr);
      // A reply that has failed already (a refused connection whose signals have not been
      // delivered yet) is done with the network; aborting it would report a second error.
      if (current->error() == QNetworkReply::NoError) {
        current->abort();
      }
      current->deleteLater();
    }
  }

  void readAvailable() {
    if (!reply) {
      return;
    }
    if (body.size() + reply->bytesAvailable() > maxBodyBytes) {
      fail(common::InternalError::create("HTTP response body exceeds " +
                                         std::to_string(maxBodyBytes) + " bytes"));
      return;
    }
    body += reply->readAll();
  }

  void finish() {
    if (!reply) {
      return;
    }
    readAvailable();
    if (!reply) {
      return;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed();
    if (!encoding.isEmpty() && encoding.compare("identity", Qt::CaseInsensitive) != 0) {
      outcome.complete(common::Result<HttpResponse>(common::InternalError::create(
          "HTTP response has a content encoding that was not asked for: " +
          encoding.toStdString())));
    } else if (status.isValid() && status.toInt() > 0 && isServerAnswer(status.toInt(), error)) {
      outcome.complete(HttpResponse{status.toInt(), std::move(body)});
    } else {
      outcome.complete(common::Result<HttpResponse>(common::InternalError::create(
          "HTTP request failed: " + reply->errorString().toStdString())));
    }
    reply->deleteLater();
    reply = nullptr;
  }
};

HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::move(options)), manager_(std::make_unique<QNetworkAccessManager>()) {}

// Waiters are not resumed: they belong to owners that are going away with this client.
HttpClient::~HttpClient() {
  for (auto& [id, weak] : inFlight_) {
    if (auto exchange = weak.lock()) {
      exchange->abortReply();
    }
  }
}

void HttpClient::close() {
  closed_ = true;
  auto inFlight = std::exchange(inFlight_, {});
  for (auto& [id, weak] : inFlight) {
    if (auto exchange = weak.lock()) {
      exchange->fail(common::InternalError::create("HTTP client is closed"));
    }
  }
}

common::Task<common::Result<HttpResponse>> HttpClient::get(std::string url,
                                                           common::Duration timeout) {
  return get(std::move(url), timeout, std::map<std::string, std::string>());
}

common::Task<common::Result<HttpResponse>> HttpClient::get(
    std::string url, common::Duration timeout, std::map<std::string, std::string> headers) {
  if (closed_) {
    co_return common::InternalError::create("HTTP client is closed");
  }
  const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
  const QString scheme = address.scheme();
  if (!address.isValid() || address.host().isEmpty() ||
      (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
    co_return common::InternalError::create("Invalid URL: " + url);
  }

  QNetworkRequest request(address);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setMaximumRedirectsAllowed(5);
  // Qt's own decompression takes a cut compressed body for a whole one; tiles are compressed
  // already, so bodies come as they are and a length that falls short is an error.
  bool hasUserAgent = false;
  for (const auto& [name, value] : headers) {
    if (name.find_first_of("\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos || name.empty()) {
      co_return common::InternalError::create("Invalid request header: " + name);
    }
    const QByteArray key = QByteArray::fromStdString(name);
    if (key.compare("Accept-Encoding", Qt::CaseInsensitive) == 0) {
      continue;
    }
    hasUserAgent = hasUserAgent || key.compare("User-Agent", Qt::CaseInsensitive) == 0;
    request.setRawHeader(key, QByteArray::fromStdString(value));
  }
  if (!hasUserAgent) {
    request.setRawHeader("User-Agent", kDefaultUserAgent);
  }
  request.setRawHeader("Accept-Encoding", "identity");
  if (scheme == QLatin1String("https")) {
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    if (options_.caCertificates) {
      ssl.setCaCertificates(*options_.caCertificates);
    }
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(ssl);
  }

  auto exchange = std::make_shared<Exchange>();
  exchange->maxBodyBytes = options_.maxBodyBytes;
  QNetworkReply* const reply = manager_->get(request);
  exchange->reply = reply;
  Exchange* const raw = exchange.get();
  QObject::connect(reply, &QNetworkReply::metaDataChanged, &raw->receiver, [raw] {
    const QVariant length = raw->reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > raw->maxBodyBytes) {
      raw->fail(common::InternalError::create("HTTP response body exceeds " +
                                              std::to_string(raw->maxBodyBytes) + " bytes"));
    }
  });
  QObject::connect(reply, &QNetworkReply::readyRead, &raw->receiver,
                   [raw] { raw->readAvailable(); });
  QObject::connect(reply, &QNetworkReply::finished, &raw->receiver, [raw] { raw->finish(); });

  const std::uint64_t id = ++lastExchangeId_;
  inFlight_.emplace(id, exchange);
  // Runs also when the awaiting task is cancelled: the request must not outlive its waiter.
  const common::ScopeExit cleanup([this, id, exchange, owner = lifetime_.watch()] {
    if (owner.alive()) {
      inFlight_.erase(id);
    }
    exchange->abortReply();
  });

  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  const common::Timer deadline = common::Scheduler::current().after(timeout, [raw, millis] {
    raw->fail(common::TimeoutError::create("HTTP request timed out after " +
                                           std::to_string(millis) + " ms"));
  });
  auto result = co_await exchange->outcome;
  co_return result;
}

}  // namespace lumvane
