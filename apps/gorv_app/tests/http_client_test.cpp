// The HTTP helper against loopback servers: deadline, error statuses with
// bodies, redirects left alone, headers, cookies and character sets.

#include <gtest/gtest.h>

#include <QTcpServer>

#include "services/http_client.h"
#include "support/async.h"
#include "support/test_daemon.h"
#include "support/test_http_server.h"

namespace gorv::app {
namespace {

using test::failureOf;
using test::runTask;
using test::TestHttpServer;
using test::TestReply;

// Drives HttpClient over real loopback connections and checks both what the caller gets back and
// what arrived at the server. A test registers a canned TestReply with route(), runs the request's
// task to its end with runTask or failureOf, then looks at the HttpResult, the error text or the
// requests the server recorded. The route has to be registered before the request that needs it.
// Requests that must be watched while still in flight go through test::Started instead. The last
// test uses TestDaemon in place of the plain server and pins how its routes answer, by default and
// when scripted.
QUrl urlOf(const TestHttpServer& s, const QString& path) { return QUrl(s.baseUrl() + path); }

class HttpClientTest : public ::testing::Test {
 protected:
  TestHttpServer server;
  // Declared after the server so that it is destroyed first: a client with a request still open
  // goes away while the server still exists.
  HttpClient client;
};

TEST_F(HttpClientTest, DeadlineEndsASlowReply) {
  // The reply is held back for 5000 ms against a deadline of 150 ms, so only the deadline can end
  // the request this early.
  server.route("GET", "/slow", TestReply{.body = "{}", .delayMs = 5000});
  EXPECT_EQ(failureOf(client.http("GET", urlOf(server, "/slow"), {}, {}, 150)), "request timed out after 150 ms");
  // The client stays usable.
  server.route("GET", "/fast", TestReply{.body = R"({"ok":true})"});
  EXPECT_EQ(runTask(client.http("GET", urlOf(server, "/fast"))).status, 200);
}

TEST_F(HttpClientTest, ErrorStatusesKeepTheirBodies) {
  for (int status : {400, 401, 403, 404, 409, 429, 500, 503}) {
    // The same path is routed again on each pass, so the newest registration has to win for the
    // status to change from 400 to 401 and so on.
    server.route("POST", "/x", TestReply{.status = status, .body = R"({"error":"relay says no"})"});
    const HttpResult r = runTask(client.http("POST", urlOf(server, "/x"), {}, "{}"));
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.jsonObject().value("error", ""), "relay says no") << status;
  }
  server.route("GET", "/empty", TestReply{.status = 500, .body = "", .contentType = ""});
  const HttpResult empty = runTask(client.http("GET", urlOf(server, "/empty")));
  EXPECT_EQ(empty.status, 500);
  EXPECT_TRUE(empty.body.isEmpty());
  // An empty body is an error to jsonObject(), not an empty object, so callers have to look at the
  // status or the body before parsing.
  EXPECT_THROW(empty.jsonObject(), std::runtime_error);
}

TEST_F(HttpClientTest, RedirectsAreNotFollowed) {
  // A second server on its own port: a followed redirect would show up in its request count.
  TestHttpServer elsewhere;
  elsewhere.route("POST", "/steal", TestReply{.body = "{}"});
  // 307 asks a client to repeat the same method and body at the new place, so following it would
  // hand the account headers to the other server.
  server.route("POST", "/_gorv/sync/push",
               TestReply{.status = 307,
                         .body = "",
                         .headers = {{"Location", (elsewhere.baseUrl() + "/steal").toStdString()}}});
  const HttpResult r = runTask(client.http("POST", urlOf(server, "/_gorv/sync/push"),
                                           {{"X-Gorv-Account", "acc"}, {"X-Gorv-Auth", "token"}}, "{}"));
  EXPECT_EQ(r.status, 307);
  EXPECT_EQ(elsewhere.requestCount(), 0u);
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(HttpClientTest, HeadersAndContentType) {
  server.route("POST", "/p", TestReply{.body = "{}"});
  server.route("GET", "/g", TestReply{.body = "{}"});
  // The caller's own content type, here in lower case, gives way to application/json when there is
  // a body. On the GET below, which has none, the header is dropped altogether.
  runTask(client.http("POST", urlOf(server, "/p"), {{"X-Gorv-Account", "acc-1"}, {"content-type", "text/plain"}},
                      R"({"a":"密"})"));
  runTask(client.http("GET", urlOf(server, "/g?since=42"), {{"X-Gorv-Auth", "tok=="}, {"Content-Type", "x/y"}}));

  const auto post = server.requestsTo("POST", "/p").at(0);
  EXPECT_EQ(post.header("Content-Type"), "application/json");
  EXPECT_EQ(post.header("X-Gorv-Account"), "acc-1");
  EXPECT_EQ(post.body, R"({"a":"密"})");

  const auto get = server.requestsTo("GET", "/g").at(0);
  EXPECT_FALSE(get.hasHeader("Content-Type"));
  EXPECT_EQ(get.header("X-Gorv-Auth"), "tok==");
  // The route was registered as "/g" and still matched "/g?since=42": the server keeps the query
  // apart from the path.
  EXPECT_EQ(get.query, "since=42");
  EXPECT_TRUE(get.body.empty());
}

TEST_F(HttpClientTest, CookiesAreNeitherKeptNorSent) {
  server.route("GET", "/login",
               TestReply{.body = "{}", .headers = {{"Set-Cookie", "session=abc; Path=/"}}});
  server.route("GET", "/after", TestReply{.body = "{}"});
  // Path=/ covers /after and both requests use one client, so a cookie store would send the
  // session back on the second request.
  runTask(client.http("GET", urlOf(server, "/login")));
  runTask(client.http("GET", urlOf(server, "/after")));
  EXPECT_FALSE(server.requestsTo("GET", "/after").at(0).hasHeader("Cookie"));
}

TEST_F(HttpClientTest, ConnectionFailuresThrow) {
  // A port that was free a moment ago.
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
  const quint16 port = probe.serverPort();
  // Closing the probe frees the port it was given, so the request below finds nobody listening
  // there.
  probe.close();
  const std::string text =
      failureOf(client.http("GET", QUrl(QStringLiteral("http://127.0.0.1:%1/_gorv/health").arg(port))));
  // Only the presence of an error text is pinned, not its wording.
  EXPECT_FALSE(text.empty());
}

TEST_F(HttpClientTest, ClosedClientRefusesAndAbortsInFlight) {
  server.route("GET", "/slow", TestReply{.body = "{}", .delayMs = 5000});
  test::Started pending(client.http("GET", urlOf(server, "/slow")));
  // Proves the request is really waiting, so that done() after close() can only be the work of
  // close().
  EXPECT_FALSE(pending.done());
  client.close();
  // Ended by close() itself: the replies go with the client, so a request
  // left to the event loop could be stranded for good.
  EXPECT_TRUE(pending.done());
  EXPECT_THROW(pending.result(), HttpError);
  EXPECT_EQ(failureOf(client.http("GET", urlOf(server, "/slow"))), "HTTP client closed");
}

TEST_F(HttpClientTest, AClientDestroyedMidRequestEndsTheRequest) {
  server.route("GET", "/slow", TestReply{.body = "{}", .delayMs = 5000});
  // Held by pointer so that the test picks the moment of destruction, in the middle of the
  // request.
  auto owned = std::make_unique<HttpClient>();
  test::Started pending(owned->http("GET", urlOf(server, "/slow")));
  ASSERT_FALSE(pending.done());
  owned.reset();
  // Checked without running the event loop in between: the destructor itself has to finish the
  // task, with the same error as close().
  EXPECT_TRUE(pending.done());
  try {
    pending.result();
    ADD_FAILURE() << "the request succeeded";
  } catch (const HttpError& e) {
    EXPECT_STREQ(e.what(), "HTTP client closed");
  }
}

TEST_F(HttpClientTest, BodiesAreDecodedByTheirCharset) {
  const QByteArray utf8 = QStringLiteral("{\"t\":\"é中\"}").toUtf8();
  struct Case {
    const char* contentType;
    QByteArray body;
    QString expected;
  };
  // Without a charset JSON is read as UTF-8 and other types as Latin-1, where byte e9 is é. An
  // unknown charset means Latin-1 even for JSON, so bytes c3 a9 become the two characters Ã©. The
  // UTF-16 body gives its length of 4 because it contains zero bytes.
  const Case cases[] = {
      {"application/json", utf8, QStringLiteral("{\"t\":\"é中\"}")},
      {"application/json; charset=utf-8", utf8, QStringLiteral("{\"t\":\"é中\"}")},
      {"Application/JSON;Charset=\"UTF-8\"", utf8, QStringLiteral("{\"t\":\"é中\"}")},
      {"text/plain", QByteArray("caf\xe9"), QStringLiteral("café")},
      {"", QByteArray("caf\xe9"), QStringLiteral("café")},
      {"text/plain; charset=utf-8", QByteArray("caf\xc3\xa9"), QStringLiteral("café")},
      {"application/json; charset=iso-8859-1", QByteArray("\"\xe9\""), QStringLiteral("\"é\"")},
      {"application/json; charset=x-unknown", QByteArray("\"\xc3\xa9\""), QStringLiteral("\"Ã©\"")},
      {"text/html; charset=utf-16le", QByteArray("h\0i\0", 4), QStringLiteral("hi")},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeHttpBody(c.body, c.contentType), c.expected) << c.contentType;

  // Through a real reply as well.
  server.route("GET", "/latin", TestReply{.body = "caf\xe9", .contentType = "text/plain"});
  server.route("GET", "/json", TestReply{.body = utf8.toStdString(), .contentType = "application/json"});
  EXPECT_EQ(runTask(client.http("GET", urlOf(server, "/latin"))).text, QStringLiteral("café"));
  const HttpResult json = runTask(client.http("GET", urlOf(server, "/json")));
  EXPECT_EQ(json.jsonObject().value("t", ""), "é中");
}

TEST(TestDaemonHarness, RoutesBehaveLikeTheDaemon) {
  test::TestDaemon daemon;
  HttpClient client;
  const auto url = [&](const char* path) { return QUrl(daemon.baseUrl() + path); };
  daemon.setApprovals(nlohmann::json::array({test::TestDaemon::challenge("c1")}));

  auto health = runTask(client.http("GET", url("/_gorv/health"))).jsonObject();
  // The default of -1 tells a missing field from a real count of zero.
  EXPECT_EQ(health.value("pending_approvals", -1), 1);
  auto approvals = runTask(client.http("GET", url("/_gorv/approvals"))).jsonObject();
  EXPECT_EQ(approvals["approvals"].size(), 1u);

  const auto decided = runTask(client.http("POST", url("/_gorv/approvals/c1/decide"), {},
                                           R"({"decision":"deny","ttl_sec":300,"max_uses":3})"));
  EXPECT_EQ(decided.status, 200);
  ASSERT_EQ(daemon.decisions().size(), 1u);
  EXPECT_EQ(daemon.decisions()[0].challengeId, "c1");
  EXPECT_EQ(daemon.decisions()[0].body.value("ttl_sec", 0), 300);
  // The first decision took c1 off the list, so deciding it again finds nothing and gives 404.
  EXPECT_EQ(runTask(client.http("POST", url("/_gorv/approvals/c1/decide"), {}, "{}")).status, 404);

  EXPECT_EQ(runTask(client.http("POST", url("/_gorv/simulate-approval"), {}, "{}")).status, 201);
  // The list was empty after the decision, so the one entry is the simulated approval.
  EXPECT_EQ(daemon.approvals().size(), 1u);

  daemon.script(test::TestDaemon::Route::Health, TestReply{.body = "<html>", .contentType = "text/html"});
  EXPECT_THROW(runTask(client.http("GET", url("/_gorv/health"))).jsonObject(), std::runtime_error);
  daemon.script(test::TestDaemon::Route::Approvals, TestReply{.status = 500, .body = "{}"});
  EXPECT_EQ(runTask(client.http("GET", url("/_gorv/approvals"))).status, 500);
  // Takes back the scripted HTML reply first, so the delay applies to the ordinary health route.
  daemon.reset(test::TestDaemon::Route::Health);
  daemon.setDelay(test::TestDaemon::Route::Health, 5000);
  EXPECT_EQ(failureOf(client.http("GET", url("/_gorv/health"), {}, {}, 100)), "request timed out after 100 ms");
}

}  // namespace
}  // namespace gorv::app
