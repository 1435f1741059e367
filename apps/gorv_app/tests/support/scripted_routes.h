#pragma once

// What the test doubles of the relay and the daemon share: per route, a reply
// scripted in place of the double's own behaviour, and a delay for the
// answer, scripted or not. Thread-safe: the doubles answer on the server's
// threads while the test scripts them.

#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "support/test_http_server.h"

namespace gorv::app::test {

template <typename Route>
class ScriptedRoutes {
 public:
  // Answers the route with this reply instead of the double's behaviour.
  void script(Route route, TestReply reply) {
    std::lock_guard lock(_mu);
    _scripted[route] = std::move(reply);
  }
  // Delays the route's answer (scripted or not).
  void setDelay(Route route, int ms) {
    std::lock_guard lock(_mu);
    _delays[route] = ms;
  }
  // Back to the double's own behaviour, answered at once.
  void reset(Route route) {
    std::lock_guard lock(_mu);
    _scripted.erase(route);
    _delays.erase(route);
  }

 protected:
  // The scripted reply or the behaviour's, with the route's delay. The
  // behaviour runs outside this lock, under whatever lock the double keeps.
  TestReply answerWith(Route route, const std::function<TestReply()>& behaviour) {
    std::optional<TestReply> scripted;
    int delay = 0;
    {
      std::lock_guard lock(_mu);
      if (const auto it = _scripted.find(route); it != _scripted.end()) scripted = it->second;
      if (const auto it = _delays.find(route); it != _delays.end()) delay = it->second;
    }
    TestReply reply = scripted ? *scripted : behaviour();
    if (delay > 0) reply.delayMs = delay;
    return reply;
  }

 private:
  std::mutex _mu;
  std::map<Route, TestReply> _scripted;
  std::map<Route, int> _delays;
};

}  // namespace gorv::app::test
