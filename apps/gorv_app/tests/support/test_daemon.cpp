/*
 * Plays the approval daemon over HTTP for tests, keeping its state in memory. Each route handler
 * goes through _answer, which prefers a scripted reply and otherwise computes one from the pending
 * approvals and the counters. The routes share that state: simulating adds a challenge, deciding
 * removes it, and approving raises the lease count that health reports.
 */
#include "support/test_daemon.h"

namespace gorv::app::test {

TestDaemon::TestDaemon() {
  // Handlers rather than fixed routes: the daemon's state is read at request time.
  _server.routePrefix("GET", "/_gorv/health", [this](const RecordedRequest& r) { return _answer(Route::Health, r); });
  _server.routePrefix("GET", "/_gorv/approvals",
                      [this](const RecordedRequest& r) { return _answer(Route::Approvals, r); });
  _server.routePrefix("POST", "/_gorv/approvals/",
                      [this](const RecordedRequest& r) { return _answer(Route::Decide, r); });
  _server.routePrefix("POST", "/_gorv/simulate-approval",
                      [this](const RecordedRequest& r) { return _answer(Route::Simulate, r); });
}

nlohmann::json TestDaemon::challenge(const std::string& id, const std::string& title) {
  return {
      {"challenge_id", id},
      {"nonce", "nonce-" + id},
      {"requester_process", "claude-code"},
      {"item_id", "item-" + id},
      {"item_title", title},
      {"target_host", "api.github.com"},
      {"http_method", "POST"},
      {"http_path", "/repos/acme/app/issues"},
      {"reason", "write access"},
      {"suggested_ttl_sec", 600},
      {"expires_at", 1900000000},
  };
}

// A value that is not an array is kept as given: the approvals route returns it, while health
// counts 0 pending.
void TestDaemon::setApprovals(nlohmann::json approvals) {
  std::lock_guard lock(_mu);
  _approvals = std::move(approvals);
}

nlohmann::json TestDaemon::approvals() const {
  std::lock_guard lock(_mu);
  return _approvals;
}

void TestDaemon::setHealthFields(nlohmann::json fields) {
  std::lock_guard lock(_mu);
  _healthFields = std::move(fields);
}

std::vector<TestDaemon::Decision> TestDaemon::decisions() const {
  std::lock_guard lock(_mu);
  return _decisions;
}

int TestDaemon::simulateCount() const {
  std::lock_guard lock(_mu);
  return _simulated;
}

TestReply TestDaemon::_answer(Route route, const RecordedRequest& request) {
  // The lock is taken only when the behaviour runs, so a scripted reply changes no state: no
  // decision is recorded and no simulation counted.
  return answerWith(route, [&] {
    std::lock_guard lock(_mu);
    return _behaviour(route, request);
  });
}

// Called with _mu held.
TestReply TestDaemon::_behaviour(Route route, const RecordedRequest& request) {
  switch (route) {
    case Route::Health: {
      nlohmann::json body = {
          {"routes_count", 4},
          {"pending_approvals", _approvals.is_array() ? _approvals.size() : 0},
          {"active_leases", _activeLeases},
          {"total_requests", 0},
          {"blocked_exfils", 0},
      };
      // Set fields win over the computed ones: {"pending_approvals": 9} reports 9 whatever the
      // list holds.
      body.update(_healthFields);
      return {.body = body.dump()};
    }
    case Route::Approvals:
      return {.body = nlohmann::json{{"approvals", _approvals}}.dump()};
    case Route::Decide: {
      // /_gorv/approvals/<id>/decide
      const std::string prefix = "/_gorv/approvals/";
      const std::string suffix = "/decide";
      // The size test demands a non-empty id and keeps the subtraction below from wrapping:
      // /_gorv/approvals/decide has 23 characters, fewer than the prefix's 17 plus the suffix's 7.
      // For /_gorv/approvals/sim-1/decide, 29 long, the id is the 5 characters from index 17.
      if (!request.path.ends_with(suffix) || request.path.size() <= prefix.size() + suffix.size()) {
        return {.status = 404, .body = R"({"error":"no such route"})"};
      }
      const std::string id = request.path.substr(prefix.size(), request.path.size() - prefix.size() - suffix.size());
      // Malformed JSON gives a discarded value here instead of an exception, and is then recorded
      // as null.
      nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
      if (body.is_discarded()) body = nullptr;
      // Recorded before the lookup, so decisions() also holds those for unknown or already decided
      // challenges, which get a 404.
      _decisions.push_back({id, body});
      bool known = false;
      if (_approvals.is_array()) {
        for (auto it = _approvals.begin(); it != _approvals.end(); ++it) {
          if (it->value("challenge_id", "") == id) {
            _approvals.erase(it);
            known = true;
            break;
          }
        }
      }
      if (!known) return {.status = 404, .body = R"({"error":"unknown challenge"})"};
      if (body.is_object() && body.value("decision", "") == "approve") ++_activeLeases;
      return {.body = R"({"ok":true})"};
    }
    case Route::Simulate: {
      // Counted before the id is built, so each simulation gets a new one: a count going from 2 to
      // 3 gives sim-3.
      ++_simulated;
      const std::string id = "sim-" + std::to_string(_simulated);
      if (!_approvals.is_array()) _approvals = nlohmann::json::array();
      _approvals.push_back(challenge(id, "Demo high-risk request"));
      return {.status = 201, .body = nlohmann::json{{"challenge_id", id}}.dump()};
    }
  }
  return {.status = 500};
}

}  // namespace gorv::app::test
