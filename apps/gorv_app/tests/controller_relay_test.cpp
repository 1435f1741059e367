// The relay operations against the scripted core and a recording relay: which
// requests go out in which order, with which headers and bodies, which core
// commands follow, and the failure texts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_core.h"
#include "state/device_identity.h"
#include "support/fake_core_controller_fixture.h"
#include "support/test_http_server.h"

namespace gorv::app {
namespace {

using nlohmann::json;
using test::failureOf;
using test::RecordedRequest;
using test::runTask;
using test::TestHttpServer;
using test::TestReply;

// Answers the controller's "status" command as an initialized, unlocked vault. syncingController
// scripts it both before start-up and after the fake core is reset, so the later calls in a test
// see the same state as start-up did.
constexpr const char* kUnlockedStatus =
    R"({"ok":true,"data":{"initialized":true,"unlocked":true,"email":"dev@example.com","item_count":0,"db_path":"x"}})";

// Builds the reply envelope a scripted core command answers with: the payload sits under "data"
// beside ok=true. The failing counterpart carries bare text under "error", which the tests then
// expect to reach the user unchanged, for example "vault is locked".
std::string ok(const json& data) { return json{{"ok", true}, {"data", data}}.dump(); }
std::string err(const std::string& text) { return json{{"ok", false}, {"error", text}}.dump(); }
TestReply jsonReply(const json& body, int status = 200) { return TestReply{.status = status, .body = body.dump()}; }

// A null revision leaves the key out altogether instead of storing null, which gives the push test
// its record without a revision. The remaining fields are constants, so two calls with the same id
// and revision compare equal; the checks on applied records rely on that.
json itemRecord(const std::string& id, json revision) {
  json r = {{"item_id", id}, {"vault_id", "v1"}, {"nonce_b64", "bm9uY2U="}, {"ciphertext_b64", "Y3Q="}};
  if (!revision.is_null()) r["revision"] = revision;
  return r;
}

// State as "sync_export" returns it. By default it holds one vault, v1, the one the records from
// itemRecord point to. The token here is the value the tests later look for in the bootstrap body
// and in the X-Gorv-Auth header.
json exportState(json items, json vaults = json::array({{{"vault_id", "v1"}}})) {
  return {{"account_id", "acc-1"}, {"email", "dev@example.com"}, {"auth_token_b64", "dG9rZW4="},
          {"bundle", {{"account_id", "acc-1"}}}, {"vaults", std::move(vaults)}, {"items", std::move(items)}};
}

class RelayController : public test::FakeCoreControllerFixture {
 protected:
  // Commands of interest only, in order (refreshes dropped).
  static std::vector<std::string> commandsAmong(const std::vector<std::string>& wanted) {
    // Order and duplicates are both kept, so a test can compare the whole sequence or use the size
    // as a call count. Commands outside the wanted list are ignored, so a test must name each
    // command whose absence it wants to prove.
    std::vector<std::string> out;
    for (const auto& c : commands()) {
      if (std::ranges::find(wanted, c) != wanted.end()) out.push_back(c);
    }
    return out;
  }
  // nth counts from 0 among the requests with this command. The counter moves only on a match,
  // because && skips seen++ otherwise: for nth=1 the first match compares 0 and raises the counter
  // to 1, and the second match is returned.
  static json argsOf(const std::string& cmd, size_t nth) {
    size_t seen = 0;
    for (const auto& r : requests()) {
      if (r["cmd"] == cmd && seen++ == nth) return r["args"];
    }
    // ADD_FAILURE marks the test as failed without leaving it. The null result may still be
    // indexed by key, which yields null, so the caller's comparison fails normally rather than
    // throwing.
    ADD_FAILURE() << "no request " << nth << " of " << cmd;
    return json();
  }

  // An unlocked controller whose sync status names the relay and this cursor
  // (no relay when relayUrl is null); start-up requests are forgotten.
  VaultController& syncingController(std::int64_t cursor, std::optional<QString> relayUrl = QString()) {
    reply("status", kUnlockedStatus);
    // Three inputs are told apart: the default empty string becomes the test server's address,
    // nullopt becomes an empty url that is written as JSON null below, and a non-empty string is
    // used as given.
    const QString url = relayUrl && relayUrl->isEmpty() ? relay.baseUrl() : relayUrl.value_or(QString());
    // The cursor decides which round a test gets: with 0 syncNow starts with the bootstrap
    // request, with a number above 0 it uses push and pull. This answer stays fixed for the test,
    // so cursors passed to the core later do not show up in it.
    const std::string syncStatus = ok({{"initialized", true}, {"unlocked", true},
                                       {"relay_url", url.isEmpty() ? json() : json(url.toStdString())},
                                       {"cursor", cursor}, {"last_sync_at", nullptr}, {"dirty_count", 0},
                                       {"account_id", "acc-1"}, {"email", "dev@example.com"}});
    reply("sync_status", syncStatus);
    VaultController& c = makeController(FAKE_CORE_PATH);
    runTask(c.initialize());
    // Checks start-up here so that a broken set-up is reported as such and not as a puzzling
    // failure in the relay checks that follow.
    EXPECT_EQ(c.errorMessage(), std::nullopt);
    fake_core_reset();
    reply("status", kUnlockedStatus);
    reply("sync_status", syncStatus);
    return c;
  }

  std::vector<RecordedRequest> relayRequests() const { return relay.requests(); }

  // One server serves the whole test and outlives the controllers that looping tests create. Its
  // routes and recorded requests therefore carry over from case to case unless they are replaced
  // or cleared.
  TestHttpServer relay;
};

// ---- the sync round -------------------------------------------------------------

TEST_F(RelayController, FirstRoundBootstrapsWithoutAuthHeadersThenPullsWithThem) {
  // Cursor 0 stands for a vault that has not synced yet. The relay accepts i1 at revision 1 and
  // reports cursor 3, numbers that should reappear in the sync_mark_pushed arguments.
  VaultController& c = syncingController(0);
  reply("sync_export", ok(exportState(json::array({itemRecord("i1", 1)}))));
  relay.route("POST", "/_gorv/sync/bootstrap", jsonReply({{"accepted", json::parse(R"([["i1",1]])")}, {"cursor", 3}}));
  relay.route("GET", "/_gorv/sync/pull", jsonReply({{"vaults", json::array()}, {"items", json::array()}, {"cursor", 3}}));
  reply("account_share_pubkey", ok({{"pubkey", {{"account_id", "acc-1"}}}, {"auth_token_b64", "dG9rZW4="}}));
  relay.route("POST", "/_gorv/shares/pubkey", jsonReply({{"ok", true}}));
  runTask(c.syncNow());
  EXPECT_EQ(c.syncError(), std::nullopt);

  const auto sent = relayRequests();
  // ASSERT rather than EXPECT, because the checks below index sent[0] to sent[2] and would read
  // past the end if a request were lacking.
  ASSERT_EQ(sent.size(), 3U);  // bootstrap, pull, then publishing the share key
  EXPECT_EQ(sent[0].path, "/_gorv/sync/bootstrap");
  // The bootstrap carries the token in its body instead of in headers; the pull that follows is
  // the first request to identify itself through the two X-Gorv headers.
  EXPECT_FALSE(sent[0].hasHeader("X-Gorv-Account"));
  EXPECT_FALSE(sent[0].hasHeader("X-Gorv-Auth"));
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  const json body = json::parse(sent[0].body);
  EXPECT_EQ(body["auth_token_b64"], "dG9rZW4=");
  EXPECT_EQ(body["items"].size(), 1U);
  EXPECT_TRUE(body.contains("bundle") && body.contains("vaults"));
  EXPECT_EQ(sent[1].path, "/_gorv/sync/pull");
  // The pull starts from 0, the cursor before the round, and not from the 3 the bootstrap
  // returned.
  EXPECT_EQ(sent[1].query, "since=0");
  EXPECT_EQ(sent[1].header("X-Gorv-Account"), "acc-1");
  EXPECT_EQ(sent[1].header("X-Gorv-Auth"), "dG9rZW4=");
  EXPECT_EQ(sent[2].path, "/_gorv/shares/pubkey");
  // After a bootstrap the accepted pairs are marked together with the relay's cursor. The push
  // path differs: it marks accepted pairs without a cursor.
  EXPECT_EQ(argsOf("sync_mark_pushed", 0), json::parse(R"({"accepted":[["i1",1]],"cursor":3})"));
  // An empty pull only moves the cursor.
  EXPECT_EQ(argsOf("sync_mark_pushed", 1), json::parse(R"({"accepted":[],"cursor":3})"));
  // The number is the 0 of the scripted sync_status, although both marks carried cursor 3.
  EXPECT_EQ(c.toast().value_or(""), "零知识同步完成 · 游标 #0");
}

TEST_F(RelayController, PushCarriesExpectedBaseRevisionsAndAppliesConflictsBeforeMarking) {
  // Cursor 5 selects the push path and differs from the relay's 9, so each later assertion can
  // tell which of the two cursors was used.
  VaultController& c = syncingController(5);
  // revision 1 -> 0, 7 -> 6, none (counts as 1) -> 0, 0 never below 0.
  reply("sync_export", ok(exportState(json::array(
                           {itemRecord("r1", 1), itemRecord("r7", 7), itemRecord("none", nullptr), itemRecord("r0", 0)}))));
  // The relay holds revision 8 of r7 while this device offers revision 7 on base 6. The relay's
  // copy has to reach the core as a pulled record.
  const json conflict = itemRecord("r7", 8);
  relay.route("POST", "/_gorv/sync/push",
              jsonReply({{"accepted", json::parse(R"([["r1",1]])")}, {"cursor", 9}, {"conflicts", json::array({conflict})}}));
  // The pull brings back the record this push stored, and one from elsewhere.
  relay.route("GET", "/_gorv/sync/pull",
              jsonReply({{"vaults", json::array()}, {"items", json::array({itemRecord("r1", 1), itemRecord("x", 3)})}, {"cursor", 9}}));
  runTask(c.syncNow());
  EXPECT_EQ(c.syncError(), std::nullopt);

  const auto pushes = relay.requestsTo("POST", "/_gorv/sync/push");
  ASSERT_EQ(pushes.size(), 1U);
  EXPECT_EQ(pushes[0].header("X-Gorv-Account"), "acc-1");
  EXPECT_EQ(pushes[0].header("X-Gorv-Auth"), "dG9rZW4=");
  const json body = json::parse(pushes[0].body);
  // Pairs are collected in body order, so the comparison also proves that the push keeps the order
  // of the export and drops none of the four records.
  std::vector<std::pair<std::string, int>> bases;
  for (const auto& e : body["items"]) bases.emplace_back(e["item"]["item_id"], e["expected_base_revision"]);
  EXPECT_EQ(bases, (std::vector<std::pair<std::string, int>>{{"r1", 0}, {"r7", 6}, {"none", 0}, {"r0", 0}}));
  EXPECT_EQ(body["vaults"].size(), 1U);

  // The first apply stores the conflict, the mark records what the relay accepted, and the second
  // apply stores the pull. commandsAmong keeps repeats, so one apply too many or a swapped order
  // fails here.
  EXPECT_EQ(commandsAmong({"sync_apply_pull", "sync_mark_pushed"}),
            (std::vector<std::string>{"sync_apply_pull", "sync_mark_pushed", "sync_apply_pull"}));
  // The pull returned r1 at revision 1 and x at revision 3. The pair r1/1 was just accepted by the
  // push, so it is filtered out as this device's own record and only x is applied.
  EXPECT_EQ(argsOf("sync_apply_pull", 1)["items"], json::array({itemRecord("x", 3)}));
  EXPECT_EQ(argsOf("sync_apply_pull", 1)["cursor"], 9);
  // The push leaves the cursor where the last pull put it (5), so the pull
  // still brings what other devices pushed meanwhile.
  EXPECT_EQ(argsOf("sync_apply_pull", 0),
            (json{{"vaults", json::array()}, {"items", json::array({conflict})}, {"cursor", 5}, {"device_name", "Mac"}}));
  // No cursor is passed here, though the push answered 9. Marking 9 at this point would move past
  // records between 5 and 9 that have not been pulled yet.
  EXPECT_EQ(argsOf("sync_mark_pushed", 0), json::parse(R"({"accepted":[["r1",1]]})"));
  EXPECT_EQ(relay.requestsTo("GET", "/_gorv/sync/pull").at(0).query, "since=5");
  // Both exports get the same scripted answer, so their arguments are the only thing that tells
  // them apart: the first asks with include_all true, the second with false.
  EXPECT_EQ(argsOf("sync_export", 0), json::parse(R"({"include_all":true})"));
  EXPECT_EQ(argsOf("sync_export", 1), json::parse(R"({"include_all":false})"));
}

TEST_F(RelayController, NothingDirtySkipsThePushAndAPullWithRecordsIsApplied) {
  // Each case is one pull answer and the exact arguments the core should receive for it. Missing
  // and null "items" have separate cases because both must arrive as an empty array.
  struct Case {
    const char* name;
    json pull;
    json expectedApply;  // null: only the cursor moves
  };
  const std::vector<Case> cases = {
      {"items", {{"vaults", json::array()}, {"items", json::array({itemRecord("a", 2)})}, {"cursor", 4}},
       {{"vaults", json::array()}, {"items", json::array({itemRecord("a", 2)})}, {"cursor", 4}, {"device_name", "Mac"}}},
      // Vault records alone must not be dropped while the cursor moves past them.
      {"vaults only", {{"vaults", json::array({{{"vault_id", "v2"}}})}, {"cursor", 4}},
       {{"vaults", json::array({{{"vault_id", "v2"}}})}, {"items", json::array()}, {"cursor", 4}, {"device_name", "Mac"}}},
      {"null items", {{"vaults", json::array({{{"vault_id", "v2"}}})}, {"items", nullptr}, {"cursor", 4}},
       {{"vaults", json::array({{{"vault_id", "v2"}}})}, {"items", json::array()}, {"cursor", 4}, {"device_name", "Mac"}}},
      {"empty", {{"vaults", json::array()}, {"items", json::array()}, {"cursor", 4}}, nullptr},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    VaultController& c = syncingController(2);
    // With neither vaults nor items in the export there is nothing to push, so the round goes
    // straight to the pull.
    reply("sync_export", ok(exportState(json::array(), json::array())));
    // The server is shared by the cases; without this the pull count below would include the
    // requests of earlier ones.
    relay.clearRequests();
    relay.route("GET", "/_gorv/sync/pull", jsonReply(tc.pull));
    runTask(c.syncNow());
    EXPECT_EQ(c.syncError(), std::nullopt);
    EXPECT_TRUE(relay.requestsTo("POST", "/_gorv/sync/push").empty());
    const auto pulls = relay.requestsTo("GET", "/_gorv/sync/pull");
    ASSERT_EQ(pulls.size(), 1U);
    EXPECT_EQ(pulls[0].query, "since=2");
    // An empty pull still has to advance the cursor to 4, which is done by marking an empty
    // accepted list. The two commands exclude each other: each branch also checks that the other
    // one was not sent.
    if (tc.expectedApply.is_null()) {
      EXPECT_EQ(commandsAmong({"sync_apply_pull"}).size(), 0U);
      EXPECT_EQ(lastArgs("sync_mark_pushed"), json::parse(R"({"accepted":[],"cursor":4})"));
    } else {
      EXPECT_EQ(lastArgs("sync_apply_pull"), tc.expectedApply);
      EXPECT_EQ(commandsAmong({"sync_mark_pushed"}).size(), 0U);
    }
    // The controller goes before the fake core is reset, so the old one cannot add requests to the
    // log the next case reads.
    controller.reset();
    fake_core_reset();
  }
}

TEST_F(RelayController, FailedRoundsLeaveTheirTextAndToastOnlyWhenNotSilent) {
  // Each case names the one request that should fail. Cursor 0 is needed to reach the bootstrap,
  // and 3 to reach the push and the pull.
  struct Case {
    std::int64_t cursor;
    const char* method;
    const char* path;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {0, "POST", "/_gorv/sync/bootstrap", "Exception: 同步服务器响应 503: relay down"},
      {3, "POST", "/_gorv/sync/push", "Exception: 推送变更失败 503: relay down"},
      {3, "GET", "/_gorv/sync/pull", "Exception: 拉取变更失败 503: relay down"},
  };
  for (const auto& tc : cases) {
    for (bool silent : {false, true}) {
      SCOPED_TRACE(std::string(tc.path) + (silent ? " silent" : ""));
      VaultController& c = syncingController(tc.cursor);
      reply("sync_export", ok(exportState(json::array({itemRecord("i1", 2)}))));
      // All three endpoints are first set to succeed, which also replaces the 503 left by the
      // previous case. The route set last then overrides just the one under test, so the order of
      // these calls matters.
      relay.route("POST", "/_gorv/sync/push", jsonReply({{"accepted", json::array()}, {"cursor", 3}}));
      relay.route("POST", "/_gorv/sync/bootstrap", jsonReply({{"accepted", json::array()}, {"cursor", 3}}));
      relay.route("GET", "/_gorv/sync/pull", jsonReply({{"items", json::array()}, {"cursor", 3}}));
      relay.route(tc.method, tc.path, TestReply{.status = 503, .body = "relay down", .contentType = "text/plain"});
      runTask(c.syncNow(std::nullopt, silent));
      EXPECT_EQ(c.syncError().value_or(""), QString::fromUtf8(tc.expected));
      // Silence affects only the toast: syncError is set in both modes, and the syncing flag has
      // to be cleared in both so that a failure does not leave the controller busy.
      EXPECT_EQ(c.toast(), silent ? std::nullopt : std::optional<QString>(QStringLiteral("同步失败，请检查同步服务是否开启")));
      EXPECT_FALSE(c.syncing());
      controller.reset();
      fake_core_reset();
    }
  }
  // A core failure arrives with the core's own text.
  VaultController& c = syncingController(3);
  // Unlike the relay failures above, this text is expected without the "Exception: " prefix.
  reply("sync_export", err("vault is locked"));
  runTask(c.syncNow());
  EXPECT_EQ(c.syncError().value_or(""), "vault is locked");
}

TEST_F(RelayController, NoRelayConfigured) {
  VaultController& c = syncingController(0, std::nullopt);
  // A silent round without a relay counts as nothing to do: it sets no error and does not export.
  // The same call without silence asks the user for an address.
  runTask(c.syncNow(std::nullopt, true));
  EXPECT_EQ(c.syncError(), std::nullopt);
  EXPECT_EQ(commandsAmong({"sync_export"}).size(), 0U);
  runTask(c.syncNow());
  // Only the beginning is compared, since the rest contains the hosted relay's address, which
  // depends on the build.
  EXPECT_TRUE(c.syncError().value_or("").startsWith(QStringLiteral("请先填写同步服务器地址（例如官方中继 ")));
  EXPECT_FALSE(c.syncing());
  // The override is stored trimmed before the round looks for an address.
  runTask(c.syncNow(QStringLiteral("  http://127.0.0.1:1/  ")));
  EXPECT_EQ(argsOf("sync_set_relay", 0), json::parse(R"({"relay_url":"http://127.0.0.1:1/"})"));
}

TEST_F(RelayController, HostedRelayAddressFollowsTheOverride) {
  // The build's address unless the options name another; the hint and the
  // emergency kit both use the one the controller hands out.
  {
    VaultController& c = syncingController(0, std::nullopt);
    EXPECT_EQ(c.hostedRelayUrl(), QString::fromUtf8(kHostedRelayUrl));
    controller.reset();
    fake_core_reset();
  }
  // Must be set before syncingController builds the second controller; the first one, built
  // without it, had to report the built-in address.
  hostedRelayUrl = relay.baseUrl();
  VaultController& c = syncingController(0, std::nullopt);
  EXPECT_EQ(c.hostedRelayUrl(), relay.baseUrl());
  runTask(c.syncNow());
  EXPECT_EQ(c.syncError().value_or(""), QStringLiteral("请先填写同步服务器地址（例如官方中继 ") + relay.baseUrl() + QStringLiteral("）"));
  EXPECT_TRUE(c.buildEmergencyKitText().contains(QStringLiteral("Sync Relay: ") + relay.baseUrl() + QStringLiteral("\n")));
  // Only texts name it: nothing was sent to the relay.
  EXPECT_TRUE(relayRequests().empty());
}

// ---- account flows ----------------------------------------------------------------

TEST_F(RelayController, HealthFlagsAreTrueOnlyForBooleanTrue) {
  // This controller has no relay configured, which shows that the probe works from the address it
  // is given.
  VaultController& c = syncingController(0, std::nullopt);
  relay.route("GET", "/_gorv/sync/health",
              jsonReply({{"ok", false}, {"email_verification_required", true}, {"supports_account_reset", "yes"}}));
  // The two extra slashes must be dropped before the path is appended, or the request would miss
  // the route. Of the three flags only the boolean true survives: "ok" is false and "yes" is a
  // string.
  RelayHealth h = runTask(c.probeRelayHealth(relay.baseUrl() + "//"));
  EXPECT_FALSE(h.online);
  EXPECT_TRUE(h.emailVerificationRequired);
  EXPECT_FALSE(h.supportsAccountReset);
  // A 200 with an unreadable body is treated like an offline relay, not raised as an error.
  relay.route("GET", "/_gorv/sync/health", TestReply{.status = 200, .body = "not json"});
  h = runTask(c.probeRelayHealth(relay.baseUrl()));
  EXPECT_FALSE(h.online || h.emailVerificationRequired);
  // Cleared so that the zero below is about the blank address alone: blanks are trimmed away and
  // no request is sent.
  relay.clearRequests();
  h = runTask(c.probeRelayHealth("   "));
  EXPECT_FALSE(h.online);
  EXPECT_EQ(relay.requestCount(), 0U);
}

TEST_F(RelayController, RelayErrorTexts) {
  VaultController& c = syncingController(0, std::nullopt);
  // The local account is created successfully, so each case in the loop fails at the relay's
  // register request and exercises the undo.
  reply("init_account", ok({{"secret_key", "GR1-KEY"}, {"account_id", "acc-1"}}));
  reply("sync_export", ok(exportState(json::array())));
  struct Case {
    TestReply answer;
    const char* expected;
  };
  // The relay's "error" is shown only when it is a non-empty string. An empty body, an empty
  // string and the number 7 all fall back to the fixed text with the HTTP status.
  const std::vector<Case> cases = {
      {jsonReply({{"error", "verification code expired"}}, 400), "verification code expired"},
      {TestReply{.status = 500, .body = "", .contentType = ""}, "云端账号注册失败 (HTTP 500)"},
      {jsonReply({{"error", ""}}, 409), "云端账号注册失败 (HTTP 409)"},
      {jsonReply({{"error", 7}}, 409), "云端账号注册失败 (HTTP 409)"},
      {TestReply{.status = 200, .body = "[1]"}, nullptr},  // not an object: the decoder's text
  };
  for (const auto& tc : cases) {
    relay.route("POST", "/_gorv/auth/register", tc.answer);
    // The core's log is not reset between these cases, so the undo is measured as an increase of
    // exactly one over this count.
    const auto before = commandsAmong({"reset_local_vault"}).size();
    EXPECT_FALSE(runTask(c.registerCloudAccount(" Dev@Example.com ", "pw", relay.baseUrl(), true, " 123456 ")));
    // For the 200 answer that is not an object, the wording belongs to the JSON decoder and is
    // left open; the missing prefix and the undo are still checked.
    if (tc.expected != nullptr) {
      EXPECT_EQ(c.errorMessage().value_or(""), QString::fromUtf8(tc.expected));
    }
    EXPECT_FALSE(c.errorMessage().value_or("").startsWith("Exception: "));
    // The local account made for the relay is erased again.
    EXPECT_EQ(commandsAmong({"reset_local_vault"}).size(), before + 1);
    // Undoing covers the keychain too: no value may remain there for an account that was erased.
    EXPECT_EQ(keychainValue(), std::nullopt);
    EXPECT_FALSE(c.busy());
  }
  const json sent = json::parse(relay.requestsTo("POST", "/_gorv/auth/register").back().body);
  EXPECT_EQ(sent["verification_code"], "123456");
  EXPECT_EQ(lastArgs("init_account")["email"], "dev@example.com");

  // A failed init_account leaves nothing to undo.
  reply("init_account", err("weak password: too short"));
  const auto resets = commandsAmong({"reset_local_vault"}).size();
  EXPECT_FALSE(runTask(c.registerCloudAccount("dev@example.com", "pw", relay.baseUrl(), false, "")));
  EXPECT_EQ(c.errorMessage().value_or(""), "weak password: too short");
  EXPECT_EQ(commandsAmong({"reset_local_vault"}).size(), resets);

  relay.route("POST", "/_gorv/auth/send-code", TestReply{.status = 429, .body = "", .contentType = ""});
  // This call reports failure by throwing, so its text keeps the "Exception: " prefix.
  // registerCloudAccount above returns false and strips the prefix from its message.
  EXPECT_EQ(failureOf(c.sendVerificationCode("a@b.c", "register", relay.baseUrl())),
            "Exception: 获取邮箱验证码失败 (HTTP 429)");

  // The relay's own "nope" is not shown: a failed prelogin always gets the fixed text plus the
  // status.
  relay.route("POST", "/_gorv/sync/prelogin", jsonReply({{"error", "nope"}}, 404));
  EXPECT_FALSE(runTask(c.joinFromSyncServer("x@y.z", "pw", relay.baseUrl(), false, "GR1-KEY")));
  EXPECT_EQ(c.errorMessage().value_or(""), "Exception: 未在同步服务器找到该账户 (404)");
  // Prelogin now succeeds and the core derives a token, so the join gets as far as the login
  // request. Its 401 becomes a hint about password or SecretKey, and the relay's "bad token" is
  // dropped.
  relay.route("POST", "/_gorv/sync/prelogin", jsonReply({{"account_salt_b64", "c2FsdA=="}, {"kdf_params_json", "{}"}}));
  reply("sync_derive_login_auth", ok({{"auth_token_b64", "dG9r"}}));
  relay.route("POST", "/_gorv/sync/login", jsonReply({{"error", "bad token"}}, 401));
  EXPECT_FALSE(runTask(c.joinFromSyncServer("x@y.z", "pw", relay.baseUrl(), false, "GR1-KEY")));
  EXPECT_EQ(c.errorMessage().value_or(""), "Exception: 同步登录验证失败：主密码或 SecretKey 不匹配");

  // The blank e-mail is refused before the relay is asked, since the relay part is switched on by
  // the third argument.
  EXPECT_FALSE(runTask(c.resetAccount("", relay.baseUrl(), true, "")));
  EXPECT_EQ(c.errorMessage().value_or(""), "请填写同步服务地址与账号邮箱");
  relay.route("POST", "/_gorv/auth/reset-account", TestReply{.status = 500, .body = "", .contentType = ""});
  const auto localResets = commandsAmong({"reset_local_vault"}).size();
  EXPECT_FALSE(runTask(c.resetAccount("dev@example.com", relay.baseUrl(), true, "")));
  EXPECT_EQ(c.errorMessage().value_or(""), "云端账号重置失败 (HTTP 500)");
  EXPECT_EQ(commandsAmong({"reset_local_vault"}).size(), localResets);  // the local vault stays
  // Without the relay part no address or e-mail is needed.
  EXPECT_TRUE(runTask(c.resetAccount("", "", false, "")));
  EXPECT_EQ(commandsAmong({"reset_local_vault"}).size(), localResets + 1);
}

TEST_F(RelayController, PasswordChangeTalksToTheRelayOnlyAfterASyncAndCancelsOnRefusal) {
  // Old and new token differ on purpose: the old one must authenticate the request in the header,
  // and the new one must travel in the body. The same data answers both prepare and commit.
  const json prepared = {{"account_id", "acc-1"}, {"email", "dev@example.com"}, {"keyset_version", 2},
                         {"old_auth_token_b64", "b2xk"}, {"new_auth_token_b64", "bmV3"}, {"bundle", {{"account_id", "acc-1"}}}};
  struct Case {
    std::int64_t cursor;
    int relayStatus;  // 0: the relay is not asked
    bool succeeds;
  };
  // Cursor 0 commits without asking the relay. At cursor 4 both 200 and 404 let the change go
  // through, while 500 cancels what was prepared and keeps the old password.
  for (const auto& tc : std::vector<Case>{{0, 0, true}, {4, 200, true}, {4, 404, true}, {4, 500, false}}) {
    SCOPED_TRACE(std::to_string(tc.cursor) + " " + std::to_string(tc.relayStatus));
    VaultController& c = syncingController(tc.cursor);
    reply("prepare_password_change", ok(prepared));
    reply("commit_password_change", ok(prepared));
    relay.clearRequests();
    // With relayStatus 0 this route is never meant to answer; it lets the request count below
    // prove that nothing was sent.
    relay.route("POST", "/_gorv/sync/change-password",
                TestReply{.status = tc.relayStatus, .body = "", .contentType = ""});
    EXPECT_EQ(runTask(c.changeMasterPassword("old", "new", " GR1-KEY ")), tc.succeeds);
    EXPECT_EQ(lastArgs("prepare_password_change")["secret_key"], "GR1-KEY");
    const auto sent = relay.requestsTo("POST", "/_gorv/sync/change-password");
    EXPECT_EQ(sent.size(), tc.relayStatus == 0 ? 0U : 1U);
    if (!sent.empty()) {
      EXPECT_EQ(sent[0].header("X-Gorv-Account"), "acc-1");
      EXPECT_EQ(sent[0].header("X-Gorv-Auth"), "b2xk");
      EXPECT_EQ(json::parse(sent[0].body), (json{{"new_auth_token_b64", "bmV3"}, {"bundle", prepared["bundle"]}}));
    }
    if (tc.succeeds) {
      // Comparing the whole list proves two things at once: exactly one commit, and no cancel
      // beside it. The failing branch does the same the other way round.
      EXPECT_EQ(commandsAmong({"commit_password_change", "cancel_password_change"}),
                std::vector<std::string>{"commit_password_change"});
      EXPECT_EQ(c.toast().value_or(""), "主密码已安全更新（Keyset v2）");
    } else {
      EXPECT_EQ(commandsAmong({"commit_password_change", "cancel_password_change"}),
                std::vector<std::string>{"cancel_password_change"});
      EXPECT_EQ(c.errorMessage().value_or(""), "云端主密码同步更新失败 (HTTP 500)");
    }
    controller.reset();
    fake_core_reset();
  }
}

// ---- direct shares ------------------------------------------------------------------

class ShareController : public RelayController {
 protected:
  // Lets the controller publish its own share key: the core supplies key and token, the relay
  // accepts the POST. Looking up somebody else's key uses the same path with GET, which each test
  // routes for itself.
  VaultController& shareController() {
    VaultController& c = syncingController(3);
    reply("account_share_pubkey",
          ok({{"pubkey", {{"account_id", "acc-1"}, {"email", "dev@example.com"}}}, {"auth_token_b64", "dG9rZW4="}}));
    relay.route("POST", "/_gorv/shares/pubkey", jsonReply({{"ok", true}}));
    return c;
  }
};

TEST_F(ShareController, SendLooksTheRecipientUpSealsChecksAndPosts) {
  VaultController& c = shareController();
  // The plus sign is deliberate: unencoded in a query it is commonly read as a space, so the
  // lookup must send %2B.
  const json recipient = {{"account_id", "acc-2"}, {"email", "bob+dev@example.com"}};
  relay.route("GET", "/_gorv/shares/pubkey", jsonReply({{"pubkey", recipient}}));
  reply("seal_direct_share", ok({{"share_id", "sh-1"}, {"recipient_email", "bob+dev@example.com"}, {"repo_id", "github.com/acme/api"},
                                 {"item_count", 2}, {"expires_at", nullptr}, {"sealed_b64", "c2Vh"}, {"sender_sig_b64", "c2ln"}}));
  relay.route("POST", "/_gorv/shares/send", jsonReply({{"ok", true}}));  // no share_id: the sealed one stands
  const json out = runTask(c.sendDirectShare(" Bob+Dev@Example.com ", " GitHub.com/Acme/API ", "  "));
  // The relay's answer has no share_id, so "sh-1" comes from the sealed share. The repo id is the
  // trimmed, lower-case form.
  EXPECT_EQ(out, (json{{"share_id", "sh-1"}, {"repo_id", "github.com/acme/api"}, {"item_count", 2},
                       {"recipient_email", "bob+dev@example.com"}}));
  // Full equality shows that the blank expiry was left out of the core request rather than passed
  // on as an empty string.
  EXPECT_EQ(lastArgs("seal_direct_share"), (json{{"repo_id", "github.com/acme/api"}, {"recipient_pubkey", recipient}}));
  const auto lookups = relay.requestsTo("GET", "/_gorv/shares/pubkey");
  ASSERT_EQ(lookups.size(), 1U);
  EXPECT_EQ(lookups[0].query, "email=bob%2Bdev%40example.com");
  EXPECT_EQ(lookups[0].header("X-Gorv-Auth"), "dG9rZW4=");
  const json sent = json::parse(relay.requestsTo("POST", "/_gorv/shares/send").at(0).body);
  EXPECT_FALSE(sent.contains("expires_at"));
  EXPECT_EQ(sent["recipient_email"], "bob+dev@example.com");
  EXPECT_EQ(c.toast().value_or(""), "已向 bob+dev@example.com 发送 E2EE 分享（2 条）");

  // A relay that hands out someone else's key gets nothing.
  reply("seal_direct_share", ok({{"share_id", "sh-2"}, {"recipient_email", "mallory@example.com"}, {"sealed_b64", "c2Vh"},
                                 {"sender_sig_b64", "c2ln"}, {"item_count", 2}}));
  relay.clearRequests();
  // The mismatch is found after sealing, by comparing the recipient_email the core returned with
  // the address asked for. The sealed share is then dropped before anything is posted.
  EXPECT_EQ(failureOf(c.sendDirectShare("bob+dev@example.com", "repo", "")), "Exception: 接收方公钥与邮箱不匹配");
  EXPECT_TRUE(relay.requestsTo("POST", "/_gorv/shares/send").empty());

  EXPECT_EQ(failureOf(c.sendDirectShare(" ", "repo", "")), "Exception: 请填写接收方邮箱和 Git 仓库 ID");
  relay.route("GET", "/_gorv/shares/pubkey", TestReply{.status = 404, .body = "", .contentType = ""});
  EXPECT_EQ(failureOf(c.sendDirectShare("bob@example.com", "repo", "")), "Exception: 查询接收方公钥失败 (HTTP 404)");
  // The lookup route still answers 404, yet the error shown is the one from this POST: the own key
  // is published before the recipient is looked up.
  relay.route("POST", "/_gorv/shares/pubkey", jsonReply({{"error", "rate limited"}}, 429));
  EXPECT_EQ(failureOf(c.sendDirectShare("bob@example.com", "repo", "")), "Exception: rate limited");
}

TEST_F(ShareController, InboxPreviewsWithTheSendersPublishedKeyAndSkipsTheUnverifiable) {
  VaultController& c = shareController();
  const json good = {{"share_id", "s1"}, {"sender_account_id", "acc-2"}, {"sender_email", "bob@example.com"},
                     {"sender_sign_pk_b64", "c2lnbg=="}, {"sealed_b64", "c2Vh"}, {"sender_sig_b64", "c2ln"}, {"created_at", 7}};
  // Same entry under another id and sender. The key lookup for this sender gets a 404, so the
  // entry must be left out without failing the rest of the inbox.
  json stranger = good;
  stranger["share_id"] = "s2";
  stranger["sender_email"] = "nobody@example.com";
  relay.route("GET", "/_gorv/shares/inbox", jsonReply({{"shares", json::array({good, stranger})}}));
  const json bobKey = {{"account_id", "acc-2"}, {"email", "bob@example.com"}, {"sign_public_key_b64", "c2lnbg=="}};
  // Compares the query still in its encoded form, and answers 404 to lookups for other addresses.
  // The lambda captures bobKey by reference, so that variable has to outlive the requests.
  relay.routePrefix("GET", "/_gorv/shares/pubkey", [&](const RecordedRequest& r) {
    if (r.query == "email=bob%40example.com") return jsonReply({{"pubkey", bobKey}});
    return TestReply{.status = 404, .body = "{}"};
  });
  // The preview omits created_at and returns a different sealed_b64, so the checks below can tell
  // which fields of the merged entry came from the relay.
  reply("preview_direct_share", ok({{"share_id", "s1"}, {"sender_account_id", "acc-2"}, {"sender_email", "bob@example.com"},
                                    {"repo_id", "r"}, {"sealed_b64", "stale"}}));
  const QList<json> inbox = runTask(c.fetchDirectShareInbox());
  ASSERT_EQ(inbox.size(), 1);
  EXPECT_EQ(inbox[0]["sealed_b64"], "c2Vh");  // the relay's copy replaces the preview's
  EXPECT_EQ(inbox[0]["created_at"], 7);
  EXPECT_EQ(c.shareInbox().size(), 1);
  EXPECT_FALSE(c.inboxLoading());
  const json previewArgs = lastArgs("preview_direct_share");
  EXPECT_EQ(previewArgs["sender_pubkey"], bobKey);
  EXPECT_EQ(commandsAmong({"preview_direct_share"}).size(), 1U);  // the stranger never reached the core

  // Accepting needs no relay any more: the verified key travels with the entry.
  relay.route("POST", "/_gorv/shares/inbox/s1/ack", TestReply{.status = 500, .body = ""});
  reply("accept_direct_share", ok({{"vault_id", "v9"}, {"imported_count", 3}}));
  // The acknowledgement is answered with 500, but the import already happened in the core. The
  // call must therefore not throw, and the entry still leaves the inbox.
  runTask(c.acceptDirectShareItem(inbox[0]));
  EXPECT_EQ(lastArgs("accept_direct_share")["sender_pubkey"], bobKey);
  EXPECT_TRUE(c.shareInbox().isEmpty());
  EXPECT_EQ(c.toast().value_or(""), "已接收 3 条项目凭证到 SharedIn");

  relay.route("GET", "/_gorv/shares/inbox", TestReply{.status = 502, .body = "", .contentType = ""});
  EXPECT_EQ(failureOf(c.fetchDirectShareInbox()), "Exception: 读取分享收件箱失败 (HTTP 502)");
  EXPECT_FALSE(c.inboxLoading());
}

TEST_F(ShareController, AcceptingWithoutTheSendersKeyNeedsTheRelay) {
  // Replaces the usual share set-up with a controller that has no relay. The entry below carries
  // no sender_pubkey, so there is nowhere to get the key from and the core must not be asked to
  // import.
  VaultController& c = syncingController(3, std::nullopt);
  const json entry = {{"share_id", "s1"}, {"sender_account_id", "acc-2"}, {"sender_email", "bob@example.com"},
                      {"sender_sign_pk_b64", "c2lnbg=="}, {"sealed_b64", "c2Vh"}, {"sender_sig_b64", "c2ln"}};
  EXPECT_EQ(failureOf(c.acceptDirectShareItem(entry)), "Exception: 无法核验分享发送方：请先连接 Holdmere 云中继服务器");
  EXPECT_TRUE(commandsAmong({"accept_direct_share"}).empty());
}

TEST_F(ShareController, RejectEncodesTheIdAndToleratesAGoneShare) {
  VaultController& c = shareController();
  // The route returns a copy of this variable, captured by reference, so assigning to it later
  // changes the answer without registering the route again.
  TestReply ack{.status = 404, .body = "{}"};
  relay.routePrefix("POST", "/_gorv/shares/inbox/", [&ack](const RecordedRequest&) { return ack; });
  // Unencoded, '/' would split the id and '?' or '#' would cut it short.
  for (const char* id : {"a/b c", "s?1#x"}) {
    // Does not throw although the relay answers 404: a share that is already gone counts as
    // rejected, and the success toast is still shown.
    runTask(c.rejectDirectShareItem(id));
    const auto acks = relay.requests();
    ASSERT_FALSE(acks.empty());
    EXPECT_EQ(json::parse(acks.back().body), json::parse(R"({"action":"reject"})"));
    // Decoded by the server: one segment on the wire.
    EXPECT_EQ(acks.back().path, std::string("/_gorv/shares/inbox/") + id + "/ack");
    // For "s?1#x" an unencoded question mark would have put part of the id into the query.
    EXPECT_EQ(acks.back().query, "") << id;
  }
  EXPECT_EQ(c.toast().value_or(""), "已拒绝并销毁云端密文投递");
  // Other failures are not tolerated: with 500 the call throws, and the relay's own text is used
  // because it is a non-empty string.
  ack = TestReply{.status = 500, .body = R"({"error":"relay busy"})"};
  EXPECT_EQ(failureOf(c.rejectDirectShareItem("s1")), "Exception: relay busy");
}

}  // namespace
}  // namespace gorv::app
