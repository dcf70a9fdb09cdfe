/*
 * Drives HttpClient against a loopback server, over plain HTTP and over TLS, and checks which
 * exchanges count as answers and which as errors. Network traffic is real and is waited for by
 * spinning, while time limits run on a fake scheduler that a test advances by hand. Tests that end
 * a request early let the server hold the reply first, so that the request is known to be in
 * flight. Several then wait for the open connections to fall to zero, which shows that the request
 * was really aborted.
 */
#include "lumvane/net/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "common/async/fake_scheduler.h"
#include "lumvane/net/tests/loopback_http_server.h"

namespace lumvane {
namespace {

using testing::LoopbackHttpServer;
using testing::LoopbackReply;
using testing::spinUntil;
using namespace std::chrono_literals;

common::Result<HttpResponse> finish(common::Task<common::Result<HttpResponse>>& task) {
  EXPECT_TRUE(spinUntil([&] { return task.done(); }));
  return task.takeResult();
}

// A successful result has a null error, which gives an empty text, so callers can print or search
// it without a check.
std::string messageOf(const common::QxErrorPtr& error) {
  return error ? error->format() : std::string();
}

class HttpClientTest : public ::testing::TestWithParam<bool> {
 protected:
  HttpClientTest()
      : server_(GetParam()),
        client_(HttpClientOptions{.caCertificates = LoopbackHttpServer::certificateAuthority()}) {}

  // Destruction runs in reverse: the client goes first and aborts what is in flight while the
  // server and the scheduler still exist.
  common::FakeScheduler scheduler_;
  LoopbackHttpServer server_;
  HttpClient client_;
};

// Qt reports 404 and 500 as errors, but the client hands them on as answers because the server did
// reply. An empty body with status 200 is an answer too.
TEST_P(HttpClientTest, GivesStatusAndBodyOfEveryAnswer) {
  struct Case {
    int status;
    QByteArray body;
  };
  for (const Case& expected :
       {Case{200, "tile bytes"}, Case{404, "no such tile"}, Case{500, "broken"}, Case{200, ""}}) {
    server_.setHandler([&](const std::string&) {
      return LoopbackReply{expected.status, expected.body};
    });
    auto task = client_.get(server_.origin() + "/a/b.ddm", 3s);
    auto [response, error] = finish(task);
    ASSERT_TRUE(response) << messageOf(error);
    EXPECT_EQ(response->status, expected.status);
    EXPECT_EQ(response->body, expected.body);
  }
  EXPECT_EQ(server_.requests().back(), "/a/b.ddm");
}

TEST_P(HttpClientTest, SendsRequestHeadersWithAUserAgentWhenTheyLackOne) {
  server_.setHandler([](const std::string&) { return LoopbackReply{200, "ok"}; });
  // Header names are compared without regard to case, so "user-agent" is enough to keep the
  // default away. A caller's Accept-Encoding is dropped in favour of "identity".
  const struct {
    std::map<std::string, std::string> headers;
    std::vector<std::string> sent;
    std::string notSent;
  } cases[] = {
      {{}, {"User-Agent: lumvane-ground-station/1.0"}, "Referer"},
      {{{"Referer", "https://example.test/"}, {"user-agent", "mine/2"}},
       {"Referer: https://example.test/", "user-agent: mine/2"},
       "lumvane-ground-station"},
      {{{"Accept-Encoding", "gzip"}}, {"Accept-Encoding: identity"}, "gzip"},
  };
  for (const auto& c : cases) {
    auto task = client_.get(server_.origin() + "/t", 3s, c.headers);
    auto [response, error] = finish(task);
    ASSERT_TRUE(response) << messageOf(error);
    const std::string head = server_.heads().back();
    for (const std::string& line : c.sent) {
      EXPECT_NE(head.find(line), std::string::npos) << line << " in " << head;
    }
    EXPECT_EQ(head.find(c.notSent), std::string::npos) << head;
  }
  const std::size_t before = server_.requests().size();
  // Sent as it is, this value would end its line and add a second header, X-B. The client refuses
  // it before connecting, so the server's request count does not change.
  auto injected = client_.get(server_.origin() + "/t", 3s, {{"X-A", "1\r\nX-B: 2"}});
  auto [response, error] = finish(injected);
  EXPECT_FALSE(response);
  EXPECT_EQ(server_.requests().size(), before);
}

TEST_P(HttpClientTest, TimeLimitEndsAStalledRequest) {
  server_.setHandler([](const std::string&) { return LoopbackReply::held(); });
  auto task = client_.get(server_.origin() + "/stall", 3s);
  ASSERT_TRUE(spinUntil([&] { return server_.held() == 1; }));
  // One millisecond short of the 3 s limit; the 1 ms further down reaches it exactly.
  scheduler_.advance(2999ms);
  // The reply is held: only the time limit could end the request, and what it posted has run.
  scheduler_.runUntilIdle();
  EXPECT_FALSE(task.done());
  scheduler_.advance(1ms);
  auto [response, error] = finish(task);
  EXPECT_FALSE(response);
  EXPECT_NE(dynamic_cast<const common::TimeoutError*>(error.get()), nullptr) << messageOf(error);
  EXPECT_TRUE(spinUntil([&] { return server_.openConnections() == 0; }));
}

TEST_P(HttpClientTest, RefusesOversizedAndTruncatedBodies) {
  // 9 MiB, above the default body limit of 8 MiB. The other reply is a ten-byte body cut short,
  // which must fail although its status is 200.
  const QByteArray huge(9 * 1024 * 1024, 'x');
  for (const LoopbackReply& reply :
       {LoopbackReply{200, huge}, LoopbackReply{200, "0123456789", false, 4}}) {
    server_.setHandler([&](const std::string&) { return reply; });
    auto task = client_.get(server_.origin() + "/big", 3s);
    auto [response, error] = finish(task);
    EXPECT_FALSE(response);
    EXPECT_TRUE(error);
  }
}

// A compressed body, whole or cut, is never handed on as a tile; a server error status that Qt
// files under the same codes as a failed decompression still is an answer.
TEST_P(HttpClientTest, BodyThatCannotBeDecompressedIsAFailure) {
  // The first 24 of the 37 bytes of a gzip member, then a body that is no gzip at all.
  const QByteArray cutGzip(
      "\x1f\x8b\x08\x00\x8b\x0e\x22\x6b\x02\xff\x2b\xc9\xcc\x49\x55\x48"
      "\xaa\x2c\x49\x2d\x56\x28\x19\x65",
      24);
  // The client refuses a content encoding other than "identity" without looking at the bytes, so a
  // real gzip start and plain text fail alike.
  for (const QByteArray& body : {cutGzip, QByteArray("plain bytes, declared gzip")}) {
    server_.setHandler([&](const std::string&) {
      LoopbackReply reply{200, body};
      reply.contentEncoding = "gzip";
      return reply;
    });
    auto task = client_.get(server_.origin() + "/gz", 3s);
    auto [response, error] = finish(task);
    EXPECT_FALSE(response) << "status " << response->status << ", " << response->body.size()
                           << " bytes";
    EXPECT_TRUE(error);
  }
  // Qt gives 429 the code 299, which it also uses for a body it cannot decompress. The status of
  // 400 or more is what makes this one an answer.
  server_.setHandler([](const std::string&) { return LoopbackReply{429, "slow down"}; });
  auto task = client_.get(server_.origin() + "/busy", 3s);
  auto [response, error] = finish(task);
  ASSERT_TRUE(response) << messageOf(error);
  EXPECT_EQ(response->status, 429);
}

// The pending request is completed with an error and its reply aborted; the later one is refused
// in get() before a connection is made.
TEST_P(HttpClientTest, CloseEndsRequestsInFlightAndLaterOnes) {
  server_.setHandler([](const std::string&) { return LoopbackReply::held(); });
  auto pending = client_.get(server_.origin() + "/stall", 3s);
  ASSERT_TRUE(spinUntil([&] { return server_.held() == 1; }));
  client_.close();
  auto [response, error] = finish(pending);
  EXPECT_FALSE(response);
  EXPECT_NE(messageOf(error).find("HTTP client is closed"), std::string::npos);
  auto later = client_.get(server_.origin() + "/x", 3s);
  EXPECT_FALSE(finish(later).ok());
  EXPECT_TRUE(spinUntil([&] { return server_.openConnections() == 0; }));
}

TEST_P(HttpClientTest, CancellingTheTaskAbortsTheRequest) {
  server_.setHandler([](const std::string&) { return LoopbackReply::held(); });
  {
    auto task = client_.get(server_.origin() + "/stall", 3s);
    ASSERT_TRUE(spinUntil([&] { return server_.held() == 1; }));
  }
  // Leaving the scope destroyed the waiting task, and the cleanup in its frame aborted the reply.
  // The deadline timer must go as well, since its callback holds a plain pointer to the exchange.
  EXPECT_TRUE(spinUntil([&] { return server_.openConnections() == 0; }));
  EXPECT_EQ(scheduler_.pendingTimers(), 0U);
}

// The task's cleanup runs when the client is already destroyed. It must see through the owner
// token that the client is gone and leave the table of requests in flight alone.
TEST_P(HttpClientTest, TaskResumedAfterItsClientWentEndsCleanly) {
  server_.setHandler([](const std::string&) { return LoopbackReply::held(); });
  auto client = std::make_unique<HttpClient>(
      HttpClientOptions{.caCertificates = LoopbackHttpServer::certificateAuthority()});
  auto task = client->get(server_.origin() + "/stall", 3s);
  ASSERT_TRUE(spinUntil([&] { return server_.held() == 1; }));
  client->close();
  client.reset();  // in the turn that completed the request: the task resumes on the next one
  auto [response, error] = finish(task);
  EXPECT_FALSE(response);
  EXPECT_NE(messageOf(error).find("HTTP client is closed"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, HttpClientTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Tls" : "Plain";
                         });

TEST(HttpClientTlsTest, RefusesAServerTheClientDoesNotTrust) {
  const common::FakeScheduler scheduler;
  LoopbackHttpServer server(true);
  server.setHandler([](const std::string&) { return LoopbackReply{200, "secret"}; });
  // Without certificates in its options the client relies on the system's authorities, which do
  // not include the loopback server's. The handshake fails before the request is sent, so the
  // server records none.
  HttpClient client;
  auto task = client.get(server.origin() + "/t", 3s);
  auto [response, error] = finish(task);
  EXPECT_FALSE(response);
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClientUrlTest, RefusesAddressesItCannotFetch) {
  const common::FakeScheduler scheduler;
  HttpClient client;
  for (const char* url : {"", "ftp://127.0.0.1/x", "https:///nohost", "not a url"}) {
    auto task = client.get(url, 3s);
    // Refusal needs no spinning, as the address is checked before any network use. The cases are
    // an empty address, a scheme other than http or https, a missing host, and text without a
    // scheme.
    ASSERT_TRUE(task.done()) << url;
    EXPECT_FALSE(task.takeResult().ok()) << url;
  }
}

}  // namespace
}  // namespace lumvane
