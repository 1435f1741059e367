/*
 * Runs an httplib server on a thread of its own and answers from tables that a test fills in. Each
 * request is copied into a RecordedRequest, matched to a reply, recorded, held back if the reply
 * asks for it, and then written out. The test thread and the server's worker threads share these
 * tables, so one mutex guards them. The constructor returns once the accept loop runs, and the
 * destructor wakes waiting replies before it stops the server.
 */
#include "support/test_http_server.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace gorv::app::test {

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative char values.
bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool RecordedRequest::hasHeader(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (equalsIgnoringCase(k, name)) return true;
  }
  return false;
}

// An absent header and one with an empty value both give ""; hasHeader() tells them apart.
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (equalsIgnoringCase(k, name)) return v;
  }
  return {};
}

// mu guards the flags, the recorded requests and both route tables. The port is written only in
// the constructor, before the server thread starts, so it is read without the lock.
struct TestHttpServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mu;
  std::condition_variable stopping;
  bool stopped = false;
  bool released = false;
  std::vector<RecordedRequest> requests;
  std::map<std::pair<std::string, std::string>, TestReply> routes;
  std::vector<std::tuple<std::string, std::string, Handler>> prefixRoutes;

  // Picks the reply first and records the request after, so a test that
  // waits for a request and then re-scripts its route cannot change the
  // reply that request gets.
  TestReply recordAndAnswer(const RecordedRequest& r) {
    TestReply reply = answer(r);
    std::lock_guard lock(mu);
    // Recording comes before the delay, so a test can see a held request while its reply is still
    // waiting.
    requests.push_back(r);
    return reply;
  }

  // An exact route wins; otherwise the first matching prefix in registration order does. With "/"
  // registered before "/a" for one method, the "/a" handler is not reached.
  TestReply answer(const RecordedRequest& r) {
    Handler handler;
    {
      std::lock_guard lock(mu);
      if (auto it = routes.find({r.method, r.path}); it != routes.end()) return it->second;
      for (const auto& [method, prefix, h] : prefixRoutes) {
        if (method == r.method && r.path.starts_with(prefix)) {
          handler = h;
          break;
        }
      }
    }
    // The handler runs on a copy and outside the lock, so it may call route() or requests()
    // without deadlocking on mu.
    if (handler) return handler(r);
    return TestReply{.status = 404, .body = R"({"error":"no such route"})"};
  }

  // Waits out a reply's delay or hold, but lets the server stop at once.
  void delay(const TestReply& reply) {
    std::unique_lock lock(mu);
    // Waiting releases mu, so other requests go on. A reply that is held and has delayMs 50 waits
    // for the release first and then for the 50 ms, which only a stop cuts short.
    if (reply.held) stopping.wait(lock, [&] { return stopped || released; });
    if (reply.delayMs > 0) {
      stopping.wait_for(lock, std::chrono::milliseconds(reply.delayMs), [&] { return stopped; });
    }
  }
};

TestHttpServer::TestHttpServer() : _impl(std::make_unique<Impl>()) {
  Impl* impl = _impl.get();
  impl->server.set_keep_alive_timeout(1);
  // One catch-all handler per method (a pre-routing handler would run before
  // the body is read).
  const auto handle = [impl](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    // The target still has its query: "/pull?since=3" gives path "/pull" and query "since=3", not
    // decoded.
    if (const auto q = req.target.find('?'); q != std::string::npos) r.query = req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) {
      // httplib adds these for its own bookkeeping; they never came over the wire.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      r.headers.emplace_back(k, v);
    }
    r.body = req.body;
    const TestReply reply = impl->recordAndAnswer(r);
    impl->delay(reply);
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    // set_content would add a Content-Type header, so the body is assigned directly when there
    // should be none.
    if (reply.contentType.empty()) {
      res.body = reply.body;
    } else {
      res.set_content(reply.body, reply.contentType);
    }
  };
  impl->server.Get(".*", handle);
  impl->server.Post(".*", handle);
  impl->server.Put(".*", handle);
  impl->server.Delete(".*", handle);
  impl->server.Patch(".*", handle);
  impl->port = impl->server.bind_to_any_port("127.0.0.1");
  if (impl->port <= 0) throw std::runtime_error("test server could not bind 127.0.0.1");
  impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
  // stop() does nothing until the accept loop runs; a test that ends at once
  // would otherwise leave the loop running and the destructor joined forever.
  for (int i = 0; i < 10000 && !impl->server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!impl->server.is_running()) {
    // A joinable std::thread ends the process when destroyed, so it is joined before the throw.
    impl->thread.join();
    throw std::runtime_error("test server did not start");
  }
}

TestHttpServer::~TestHttpServer() {
  {
    std::lock_guard lock(_impl->mu);
    // The flag is set before stop(), because the server thread cannot finish while workers sleep
    // in delay(). Setting it under mu keeps a worker from missing the wake-up between its check
    // and its wait.
    _impl->stopped = true;
  }
  _impl->stopping.notify_all();
  _impl->server.stop();
  if (_impl->thread.joinable()) _impl->thread.join();
}

void TestHttpServer::releaseHeld() {
  {
    std::lock_guard lock(_impl->mu);
    // Nothing sets this back to false, so later held replies pass straight through.
    _impl->released = true;
  }
  _impl->stopping.notify_all();
}

int TestHttpServer::port() const { return _impl->port; }

QString TestHttpServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(_impl->port); }

void TestHttpServer::route(const std::string& method, const std::string& path, TestReply reply) {
  std::lock_guard lock(_impl->mu);
  _impl->routes[{method, path}] = std::move(reply);
}

void TestHttpServer::routePrefix(const std::string& method, const std::string& prefix, Handler handler) {
  std::lock_guard lock(_impl->mu);
  // Handlers are appended, so a second one for the same method and prefix does not replace the
  // first.
  _impl->prefixRoutes.emplace_back(method, prefix, std::move(handler));
}

std::vector<RecordedRequest> TestHttpServer::requests() const {
  std::lock_guard lock(_impl->mu);
  return _impl->requests;
}

size_t TestHttpServer::requestCount() const {
  std::lock_guard lock(_impl->mu);
  return _impl->requests.size();
}

std::vector<RecordedRequest> TestHttpServer::requestsTo(const std::string& method, const std::string& path) const {
  std::lock_guard lock(_impl->mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : _impl->requests) {
    // The query plays no part in the match, so "/pull" also finds a request for "/pull?since=3".
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

void TestHttpServer::clearRequests() {
  std::lock_guard lock(_impl->mu);
  _impl->requests.clear();
}

}  // namespace gorv::app::test
