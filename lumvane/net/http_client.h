#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/async/scheduler.h"
#include "common/async/task.h"
#include "common/errors/error_types.h"
#include "common/lifetime/owner_token.h"

class QNetworkAccessManager;

namespace lumvane {

struct HttpResponse {
  int status = 0;
  QByteArray body;
};

// Sent when a request's headers name no User-Agent.
inline constexpr const char* kDefaultUserAgent = "lumvane-ground-station/1.0";

struct HttpClientOptions {
  // Certificate authorities trusted for HTTPS instead of the system's; certificates are always
  // checked.
  std::optional<QList<QSslCertificate>> caCertificates;
  // A body that grows past this is abandoned: the server is not trusted to stay small.
  std::int64_t maxBodyBytes = std::int64_t{8} * 1024 * 1024;
};

// Plain GET over QNetworkAccessManager with a limit on the whole exchange (Qt's own transfer
// timeout only measures inactivity, so a slow drip would never end). Loop thread only; a task it
// returned may end after it (its request was aborted) without touching it.
class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  // The status and body of any answer the server gave, or an error for a transport failure
  // (also a body cut short), a time-out (TimeoutError), an oversized body, a body in a content
  // encoding (bodies are asked for as they are) or a closed client. Destroying the task aborts
  // the request.
  [[nodiscard]] common::Task<common::Result<HttpResponse>> get(std::string url,
                                                               common::Duration timeout);
  // The same with request headers; a User-Agent of ours is sent when they have none. A header
  // whose name or value holds a line break fails the request. Bodies are still asked for as
  // they are, whatever Accept-Encoding says.
  [[nodiscard]] common::Task<common::Result<HttpResponse>> get(
      std::string url, common::Duration timeout, std::map<std::string, std::string> headers);

  // Aborts every request in flight; later requests fail.
  void close();
  [[nodiscard]] bool isClosed() const noexcept { return closed_; }

 private:
  struct Exchange;

  HttpClientOptions options_;
  std::unique_ptr<QNetworkAccessManager> manager_;
  std::unordered_map<std::uint64_t, std::weak_ptr<Exchange>> inFlight_;
  std::uint64_t lastExchangeId_ = 0;
  bool closed_ = false;
  common::OwnerToken lifetime_;
};

}  // namespace lumvane
