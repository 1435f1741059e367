#pragma once

// A loopback HTTP server for tests (127.0.0.1, a free port): it records every
// request and answers per route, optionally after a delay.

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace gorv::app::test {

struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // raw, without "?"
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body;

  bool hasHeader(const std::string& name) const;
  // The first value of a header (names compare ignoring ASCII case), or "".
  std::string header(const std::string& name) const;
};

struct TestReply {
  int status = 200;
  std::string body;
  // Empty: no Content-Type header. The server library compresses a bare
  // "application/json" body with Brotli at its top quality whenever the client
  // accepts it, which costs more than everything else in a bulk sync round;
  // with a charset it sends the body as it is.
  std::string contentType = "application/json; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
  int delayMs = 0;
  // Held until releaseHeld() (or the server stops), however long that takes.
  bool held = false;
};

class TestHttpServer {
 public:
  using Handler = std::function<TestReply(const RecordedRequest&)>;

  TestHttpServer();
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  int port() const;
  QString baseUrl() const;  // http://127.0.0.1:<port>

  // A fixed reply for one method and exact path (replaces an earlier one).
  void route(const std::string& method, const std::string& path, TestReply reply);
  // A handler for every path that starts with prefix; exact routes win.
  void routePrefix(const std::string& method, const std::string& prefix, Handler handler);

  std::vector<RecordedRequest> requests() const;
  size_t requestCount() const;
  // Requests with this method and path, in arrival order.
  std::vector<RecordedRequest> requestsTo(const std::string& method, const std::string& path) const;
  void clearRequests();
  // Lets every held reply, now or later, go out.
  void releaseHeld();

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace gorv::app::test
