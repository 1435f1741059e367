#pragma once

// A stand-in for the local daemon's four routes on a loopback test server:
//   GET  /_gorv/health                       counts (pending = current approvals)
//   GET  /_gorv/approvals                    {"approvals": [...]}
//   POST /_gorv/approvals/<id>/decide        records the decision, drops the challenge
//   POST /_gorv/simulate-approval            adds a demo challenge, answers 201
// Any route can be scripted to answer something else (an error status, a body
// that is not JSON, a delay).

#include <QString>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/scripted_routes.h"
#include "support/test_http_server.h"

namespace gorv::app::test {

enum class DaemonRoute { Health, Approvals, Decide, Simulate };

class TestDaemon : public ScriptedRoutes<DaemonRoute> {
 public:
  using Route = DaemonRoute;

  struct Decision {
    std::string challengeId;
    nlohmann::json body;  // null when the body was not JSON
  };

  TestDaemon();

  QString baseUrl() const { return _server.baseUrl(); }
  TestHttpServer& server() { return _server; }

  // A challenge object as the daemon sends it, with every key filled.
  static nlohmann::json challenge(const std::string& id, const std::string& title = "GitHub token");

  void setApprovals(nlohmann::json approvals);  // a JSON array of challenge objects
  nlohmann::json approvals() const;
  // Extra keys (or replacements) for the health body.
  void setHealthFields(nlohmann::json fields);

  std::vector<Decision> decisions() const;
  int simulateCount() const;

 private:
  TestReply _answer(Route route, const RecordedRequest& request);
  TestReply _behaviour(Route route, const RecordedRequest& request);

  mutable std::mutex _mu;
  nlohmann::json _approvals = nlohmann::json::array();
  nlohmann::json _healthFields = nlohmann::json::object();
  std::vector<Decision> _decisions;
  int _simulated = 0;
  int _activeLeases = 0;
  // Last: it stops (and its handlers finish) before the state above goes away.
  TestHttpServer _server;
};

}  // namespace gorv::app::test
