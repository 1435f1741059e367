// The controller as the local daemon's dashboard: the poll, its online and
// offline outcomes, and the decisions it posts.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <functional>

#include "fake_core.h"
#include "support/fake_core_controller_fixture.h"
#include "support/test_daemon.h"

namespace gorv::app {
namespace {

using nlohmann::json;
using test::runTask;
using test::TestDaemon;
using test::TestReply;
using Route = TestDaemon::Route;

// Runs the event loop until the condition holds (requests the controller
// started on its own finish there); gives up after a generous limit.
bool spinUntil(const std::function<bool()>& done) {
  QElapsedTimer limit;
  limit.start();
  while (!done()) {
    if (limit.elapsed() > test::kTaskSafetyLimitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

QStringList challengeIds(const VaultController& c) {
  QStringList ids;
  for (const auto& a : c.approvals()) ids << a.challengeId;
  return ids;
}

class DaemonController : public test::FakeCoreControllerFixture {
 protected:
  void SetUp() override {
    FakeCoreControllerFixture::SetUp();
    reply("status", R"({"ok":true,"data":{"initialized":true,"unlocked":false}})");
  }

  VaultController& started() {
    VaultController& c = makeController(FAKE_CORE_PATH);
    runTask(c.initialize());
    return c;
  }

  size_t healthPolls() { return daemon.server().requestsTo("GET", "/_gorv/health").size(); }
};

TEST_F(DaemonController, StartUpPollsOnceThenEveryThreeSeconds) {
  daemon.setApprovals(json::array({TestDaemon::challenge("c1")}));
  VaultController& c = started();
  EXPECT_EQ(healthPolls(), 1u);
  EXPECT_TRUE(c.daemonHealth().online);
  EXPECT_EQ(c.daemonHealth().pendingApprovals, 1);
  EXPECT_EQ(challengeIds(c), QStringList{"c1"});

  timings->advance(2999);
  EXPECT_EQ(healthPolls(), 1u);
  daemon.setApprovals(json::array());
  timings->advance(1);
  ASSERT_TRUE(spinUntil([&] { return c.approvals().isEmpty(); }));
  EXPECT_EQ(healthPolls(), 2u);

  c.dispose();
  timings->advance(30000);
  EXPECT_EQ(healthPolls(), 2u);
}

TEST_F(DaemonController, PollOutcomes) {
  VaultController& c = started();
  struct Case {
    const char* name;
    std::optional<TestReply> health, approvals;
    bool online;
    QStringList ids;  // the approvals after the poll
  };
  const Case cases[] = {
      {"healthy", std::nullopt, std::nullopt, true, {"fresh"}},
      {"health 500", TestReply{.status = 500, .body = "{}"}, std::nullopt, false, {"old"}},
      {"health not JSON", TestReply{.body = "<html>", .contentType = "text/html"}, std::nullopt, false, {"old"}},
      {"health a JSON list", TestReply{.body = "[]"}, std::nullopt, false, {"old"}},
      {"empty health", TestReply{.body = "{}"}, std::nullopt, true, {"fresh"}},
      {"approvals 500", std::nullopt, TestReply{.status = 500, .body = "{}"}, true, {"old"}},
      {"approvals not JSON", std::nullopt, TestReply{.body = "nope"}, false, {"old"}},
      {"challenge without an id", std::nullopt,
       TestReply{.body = json{{"approvals", json::array({json{{"item_title", "x"}}})}}.dump()}, false, {"old"}},
      {"no approvals key", std::nullopt, TestReply{.body = "{}"}, true, {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    daemon.reset(Route::Health);
    daemon.reset(Route::Approvals);
    daemon.setApprovals(json::array({TestDaemon::challenge("old")}));
    runTask(c.refreshDaemon());
    ASSERT_EQ(challengeIds(c), QStringList{"old"});

    daemon.setApprovals(json::array({TestDaemon::challenge("fresh")}));
    if (tc.health) daemon.script(Route::Health, *tc.health);
    if (tc.approvals) daemon.script(Route::Approvals, *tc.approvals);
    const int before = notifications;
    runTask(c.refreshDaemon());
    EXPECT_EQ(c.daemonHealth().online, tc.online);
    if (!tc.online) {
      EXPECT_EQ(c.daemonHealth().routesCount, 0);
    }
    EXPECT_EQ(challengeIds(c), tc.ids);
    EXPECT_EQ(notifications, before + 1);
  }
}

TEST_F(DaemonController, UnreachableDaemonShowsOfflineWithTheLastApprovals) {
  daemon.setApprovals(json::array({TestDaemon::challenge("c1")}));
  VaultController& c = started();
  ASSERT_EQ(challengeIds(c), QStringList{"c1"});
  {
    // A port nobody listens on any more.
    TestDaemon gone;
    gone.setApprovals(json::array({TestDaemon::challenge("c1")}));
    runTask(c.setDaemonUrl(gone.baseUrl()));
  }
  runTask(c.refreshDaemon());
  EXPECT_FALSE(c.daemonHealth().online);
  EXPECT_EQ(challengeIds(c), QStringList{"c1"});
}

TEST_F(DaemonController, OverlappingPollsEachWriteTheirOwnResultAndTheLaterWins) {
  VaultController& c = started();
  daemon.server().clearRequests();
  daemon.script(Route::Approvals,
                TestReply{.body = json{{"approvals", json::array({TestDaemon::challenge("slow")})}}.dump(),
                          .held = true});
  test::Started<void> slow(c.refreshDaemon());
  ASSERT_TRUE(spinUntil([&] { return daemon.server().requestsTo("GET", "/_gorv/approvals").size() == 1; }));
  daemon.script(Route::Approvals,
                TestReply{.body = json{{"approvals", json::array({TestDaemon::challenge("fast")})}}.dump()});
  runTask(c.refreshDaemon());
  EXPECT_EQ(challengeIds(c), QStringList{"fast"});
  EXPECT_FALSE(slow.done());
  daemon.server().releaseHeld();
  slow.result();
  EXPECT_TRUE(c.daemonHealth().online);
  EXPECT_EQ(challengeIds(c), QStringList{"slow"});
}

TEST_F(DaemonController, DecisionsCarryTheFixedLease) {
  daemon.setApprovals(json::array({TestDaemon::challenge("c-1"), TestDaemon::challenge("odd?id#x")}));
  VaultController& c = started();

  runTask(c.decideApproval("c-1", true));
  runTask(c.decideApproval("odd?id#x", false));
  const auto decisions = daemon.decisions();
  ASSERT_EQ(decisions.size(), 2u);
  EXPECT_EQ(decisions[0].challengeId, "c-1");
  EXPECT_EQ(decisions[0].body, (json{{"decision", "approve"}, {"ttl_sec", 300}, {"max_uses", 3}}));
  // The id stays one path segment however it is spelled.
  EXPECT_EQ(decisions[1].challengeId, "odd?id#x");
  EXPECT_EQ(decisions[1].body, (json{{"decision", "deny"}, {"ttl_sec", 300}, {"max_uses", 3}}));
  const auto posts = daemon.server().requests();
  for (const auto& r : posts) {
    if (r.method == "POST") {
      EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
  }
  // Each success re-polled: both challenges are gone.
  EXPECT_TRUE(c.approvals().isEmpty());
  EXPECT_EQ(c.toast().value_or(""), "已拒绝该请求");
  EXPECT_EQ(c.errorMessage(), std::nullopt);
}

TEST_F(DaemonController, DecisionOutcomes) {
  VaultController& c = started();
  daemon.setApprovals(json::array({TestDaemon::challenge("c-1")}));
  runTask(c.decideApproval("c-1", true));
  EXPECT_EQ(c.toast().value_or(""), "已批准 5 分钟租约（最多 3 次）");

  // A refusal by status is silent.
  timings->advance(3000);
  ASSERT_TRUE(spinUntil([&] { return !c.toast().has_value(); }));
  runTask(c.decideApproval("unknown", true));
  EXPECT_EQ(c.toast(), std::nullopt);
  EXPECT_EQ(c.errorMessage(), std::nullopt);

  // No daemon: the failure is reported.
  {
    TestDaemon gone;
    runTask(c.setDaemonUrl(gone.baseUrl()));
  }
  runTask(c.decideApproval("c-1", false));
  ASSERT_TRUE(c.errorMessage().has_value());
  EXPECT_TRUE(c.errorMessage()->startsWith("审批提交失败: ")) << c.errorMessage()->toStdString();
  EXPECT_GT(c.errorMessage()->size(), QString("审批提交失败: ").size());
}

TEST_F(DaemonController, SimulatedChallenge) {
  VaultController& c = started();
  runTask(c.simulateApprovalChallenge());
  EXPECT_EQ(daemon.simulateCount(), 1);
  const auto sim = daemon.server().requestsTo("POST", "/_gorv/simulate-approval");
  ASSERT_EQ(sim.size(), 1u);
  EXPECT_EQ(sim[0].body, "{}");
  EXPECT_EQ(challengeIds(c), QStringList{"sim-1"});
  EXPECT_EQ(c.toast().value_or(""), "已生成模拟 Agent 高危请求挑战");

  TestDaemon* gone = new TestDaemon;
  const QString url = gone->baseUrl();
  delete gone;
  runTask(c.setDaemonUrl(url));
  runTask(c.simulateApprovalChallenge());
  ASSERT_TRUE(c.errorMessage().has_value());
  EXPECT_TRUE(c.errorMessage()->startsWith(QStringLiteral("无法连接守护进程 ") + url + ": "))
      << c.errorMessage()->toStdString();
}

TEST_F(DaemonController, SetDaemonUrlDropsTrailingSlashesAndRemembersTheAddress) {
  VaultController& c = started();
  daemon.server().clearRequests();
  runTask(c.setDaemonUrl("  " + daemon.baseUrl() + "/// "));
  EXPECT_EQ(c.daemonUrl(), daemon.baseUrl());
  EXPECT_EQ(json::parse(readPrefs().toStdString()), (json{{"daemon_url", daemon.baseUrl().toStdString()}}));
  EXPECT_EQ(healthPolls(), 1u);
  EXPECT_TRUE(c.daemonHealth().online);
}

TEST_F(DaemonController, AnAddressTypedWithoutASchemeIsStoredAsPlainHttp) {
  VaultController& c = started();
  const QString hostPort = daemon.baseUrl().mid(QStringLiteral("http://").size());
  struct Case {
    QString typed;
    QString stored;
  };
  const Case cases[] = {
      {hostPort, daemon.baseUrl()},
      {" " + hostPort + "/ ", daemon.baseUrl()},
      // A typed scheme stays as it is, whichever it is.
      {"https://127.0.0.1:1", "https://127.0.0.1:1"},
      {daemon.baseUrl(), daemon.baseUrl()},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed.toStdString());
    runTask(c.setDaemonUrl(k.typed));
    EXPECT_EQ(c.daemonUrl(), k.stored);
    EXPECT_EQ(json::parse(readPrefs().toStdString())["daemon_url"], k.stored.toStdString());
  }
  runTask(c.setDaemonUrl(hostPort));
  EXPECT_TRUE(c.daemonHealth().online);
}

}  // namespace
}  // namespace gorv::app
