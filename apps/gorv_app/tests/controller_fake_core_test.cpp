// The controller against the scripted core: which commands it sends, with
// which arguments, and what it makes of the replies.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>

#include <pthread.h>

#include <string>
#include <thread>
#include <vector>

#include "fake_core.h"
#include "state/demo_workspace.h"
#include "state/device_identity.h"
#include "support/fake_core_controller_fixture.h"

namespace gorv::app {
namespace {

using nlohmann::json;
using test::failureOf;
using test::runTask;

constexpr const char* kUnlockedStatus =
    R"({"ok":true,"data":{"initialized":true,"unlocked":true,"email":"dev@example.com","item_count":0,"db_path":"x"}})";
constexpr const char* kLockedStatus =
    R"({"ok":true,"data":{"initialized":true,"unlocked":false,"email":"dev@example.com","item_count":0,"db_path":"x"}})";

std::string ok(const json& data) { return json{{"ok", true}, {"data", data}}.dump(); }
std::string err(const std::string& text) { return json{{"ok", false}, {"error", text}}.dump(); }

class FakeCoreController : public test::FakeCoreControllerFixture {
 protected:
  // An open, unlocked controller; the requests of start-up are forgotten.
  VaultController& unlockedController() {
    reply("status", kUnlockedStatus);
    VaultController& c = makeController(FAKE_CORE_PATH);
    runTask(c.initialize());
    EXPECT_EQ(c.errorMessage(), std::nullopt);
    fake_core_reset();
    reply("status", kUnlockedStatus);
    return c;
  }
};

// ---- start-up -----------------------------------------------------------------

TEST_F(FakeCoreController, InitializeOpensTheVaultUnderHomeAndReadsStatusThenLists) {
  reply("status", kUnlockedStatus);
  reply("list_items", ok({{"items", json::array({json{{"item_id", "a"}, {"vault_id", "v"}, {"kind", "login"},
                                                        {"title", "A"}}})}}));
  VaultController& c = makeController(FAKE_CORE_PATH);
  std::vector<bool> busySeen;
  QObject::connect(&c, &VaultController::changed, [&] { busySeen.push_back(c.busy()); });
  runTask(c.initialize());

  EXPECT_EQ(QString::fromUtf8(fake_core_last_open_path()), dataDir() + "/holdmere.db");
  EXPECT_TRUE(QFileInfo(dataDir()).isDir());
  EXPECT_EQ(commands(), (std::vector<std::string>{"status", "sync_status", "list_items", "list_totp_items"}));
  EXPECT_TRUE(c.status().unlocked);
  EXPECT_EQ(c.status().itemCount, 1);
  ASSERT_EQ(c.items().size(), 1);
  EXPECT_TRUE(c.daemonHealth().online);
  EXPECT_FALSE(c.busy());
  ASSERT_FALSE(busySeen.empty());
  EXPECT_TRUE(busySeen.front());
  EXPECT_FALSE(busySeen.back());

  // The poll runs every 3 seconds from then on.
  const size_t polled = daemon.server().requestsTo("GET", "/_gorv/health").size();
  EXPECT_EQ(polled, 1u);
}

TEST_F(FakeCoreController, LockedStartUpSendsNoListCommands) {
  reply("status", kLockedStatus);
  runTask(makeController(FAKE_CORE_PATH).initialize());
  EXPECT_EQ(commands(), (std::vector<std::string>{"status", "sync_status"}));
}

TEST_F(FakeCoreController, MissingCoreLibraryLeavesTheLoaderTextAndNeverPolls) {
  VaultController& c = makeController("/nonexistent/libgorv_ffi.so");
  runTask(c.initialize());
  ASSERT_TRUE(c.errorMessage().has_value());
  EXPECT_TRUE(c.errorMessage()->contains("/nonexistent/libgorv_ffi.so")) << c.errorMessage()->toStdString();
  EXPECT_EQ(c.backend(), nullptr);
  EXPECT_FALSE(c.busy());
  timings->advance(10000);
  EXPECT_EQ(timings->pending(), 0);
  EXPECT_EQ(daemon.server().requestCount(), 0u);
}

TEST_F(FakeCoreController, FailedOpenNamesTheDatabasePath) {
  fake_core_fail_open(1);
  VaultController& c = makeController(FAKE_CORE_PATH);
  runTask(c.initialize());
  fake_core_fail_open(0);
  EXPECT_EQ(c.errorMessage().value_or(""), QStringLiteral("无法打开本地加密库: ") + dataDir() + "/holdmere.db");
  EXPECT_EQ(c.backend(), nullptr);
}

TEST_F(FakeCoreController, EmptyHomeUsesTheApplicationSupportFolder) {
  qputenv("HOME", "");
  reply("status", kLockedStatus);
  runTask(makeController(FAKE_CORE_PATH).initialize());
  EXPECT_EQ(QString::fromUtf8(fake_core_last_open_path()), appSupport.path() + "/holdmere/holdmere.db");
  EXPECT_TRUE(QFileInfo(appSupport.path() + "/holdmere").isDir());
  // Made here for the vault, so owner-only: the core leaves folders that
  // already exist as it finds them.
  constexpr auto kOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                           QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
  EXPECT_EQ(static_cast<int>(QFileInfo(appSupport.path() + "/holdmere").permissions() & kOthers), 0);
}

TEST_F(FakeCoreController, PreferencesTable) {
  const QString daemonDefault = QString::fromLatin1(kDefaultDaemonUrl);
  struct Case {
    const char* name;
    QByteArray file;                 // null: no file
    std::optional<QString> keychain;  // before start-up
    QString daemonUrl;
    std::optional<QString> keychainAfter;
    QByteArray fileAfter;  // null: unchanged
  };
  const Case cases[] = {
      {"no file", QByteArray(), std::nullopt, daemonDefault, std::nullopt, QByteArray()},
      {"address kept as stored", R"({"daemon_url":" http://127.0.0.1:9/ "})", std::nullopt, " http://127.0.0.1:9/ ",
       std::nullopt, QByteArray()},
      {"empty address", R"({"daemon_url":""})", std::nullopt, daemonDefault, std::nullopt, QByteArray()},
      {"number address", R"({"daemon_url":4789})", std::nullopt, daemonDefault, std::nullopt, QByteArray()},
      {"not JSON", "{daemon_url", std::nullopt, daemonDefault, std::nullopt, QByteArray()},
      {"not an object", R"(["http://x"])", std::nullopt, daemonDefault, std::nullopt, QByteArray()},
      {"legacy key moves to the keychain", R"({"daemon_url":"http://127.0.0.1:9","saved_secret_key":" GR1-OLD "})",
       std::nullopt, "http://127.0.0.1:9", QStringLiteral("GR1-OLD"), R"({"daemon_url":"http://127.0.0.1:9"})"},
      {"keychain wins over the legacy key", R"({"saved_secret_key":"GR1-OLD","other":1})", QStringLiteral("GR1-NEW"),
       daemonDefault, QStringLiteral("GR1-NEW"), R"({"daemon_url":"http://127.0.0.1:4789"})"},
      {"blank legacy key is left alone", R"({"saved_secret_key":"  "})", std::nullopt, daemonDefault, std::nullopt,
       QByteArray()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keychain->items.clear();
    QFile::remove(prefsPath());
    if (!c.file.isNull()) writePrefs(c.file);
    if (c.keychain) setKeychain(*c.keychain);
    fake_core_reset();
    reply("status", kLockedStatus);
    VaultController& vc = makeController(FAKE_CORE_PATH);
    runTask(vc.initialize());
    EXPECT_EQ(vc.daemonUrl(), c.daemonUrl);
    EXPECT_EQ(keychainValue(), c.keychainAfter);
    EXPECT_EQ(vc.savedSecretKey(), c.keychainAfter);
    EXPECT_EQ(readPrefs(), c.fileAfter.isNull() ? c.file : c.fileAfter);
    controller.reset();
  }
}

TEST_F(FakeCoreController, RefusingSecureStoreDoesNotStopStartUp) {
  setKeychain("GR1-KEPT");
  keychain->failRead = true;
  keychain->failWrite = true;
  writePrefs(json{{"daemon_url", daemon.baseUrl().toStdString()}, {"saved_secret_key", "GR1-LEGACY"}}.dump().c_str());
  reply("status", kLockedStatus);
  VaultController& c = makeController(FAKE_CORE_PATH);
  runTask(c.initialize());
  EXPECT_EQ(c.errorMessage(), std::nullopt);
  EXPECT_NE(c.backend(), nullptr);
  EXPECT_TRUE(c.daemonHealth().online);
  EXPECT_EQ(c.savedSecretKey().value_or(""), "GR1-LEGACY");
  // The legacy key still leaves the file, even though the store refused it.
  EXPECT_EQ(json::parse(readPrefs().toStdString()), (json{{"daemon_url", daemon.baseUrl().toStdString()}}));
}

// ---- unlock and account creation ------------------------------------------------

TEST_F(FakeCoreController, UnlockTrimsTheKeyNotThePasswordAndRemembersOnlyWhenAsked) {
  reply("status", kLockedStatus);
  VaultController& c = makeController(FAKE_CORE_PATH);
  runTask(c.initialize());

  reply("status", kUnlockedStatus);
  EXPECT_TRUE(runTask(c.unlock(" pass word ", "  GR1-KEY \t", false)));
  EXPECT_EQ(lastArgs("unlock"), (json{{"master_password", " pass word "}, {"secret_key", "GR1-KEY"}}));
  EXPECT_EQ(keychainValue(), std::nullopt);
  EXPECT_TRUE(c.status().unlocked);

  setKeychain("GR1-EARLIER");
  EXPECT_TRUE(runTask(c.unlock("pw", " GR1-KEY ", true)));
  EXPECT_EQ(keychainValue().value_or(""), "GR1-KEY");
  EXPECT_EQ(c.savedSecretKey().value_or(""), "GR1-KEY");

  reply("unlock", err("invalid master password or secret key"));
  EXPECT_FALSE(runTask(c.unlock("pw", "GR1-X", true)));
  EXPECT_EQ(c.errorMessage().value_or(""), "invalid master password or secret key");
  EXPECT_FALSE(c.busy());
  EXPECT_EQ(keychainValue().value_or(""), "GR1-KEY");

  // A later success clears the old error first.
  reply("unlock", ok({{"unlocked", true}}));
  EXPECT_TRUE(runTask(c.unlock("pw", "GR1-KEY", false)));
  EXPECT_EQ(c.errorMessage(), std::nullopt);
}

TEST_F(FakeCoreController, InitAccountSendsTheDeviceAndKeepsTheIssuedKey) {
  reply("status", kLockedStatus);
  VaultController& c = makeController(FAKE_CORE_PATH);
  runTask(c.initialize());

  reply("init_account", ok({{"secret_key", "GR1-NEWKEY"}}));
  reply("status", kUnlockedStatus);
  EXPECT_TRUE(runTask(c.initAccount("  dev@example.com ", " pw ", true)));
  EXPECT_EQ(lastArgs("init_account"), (json{{"email", "dev@example.com"}, {"master_password", " pw "},
                                            {"device_name", "Mac"}, {"platform", "macos"}}));
  EXPECT_EQ(c.newSecretKey().value_or(""), "GR1-NEWKEY");
  EXPECT_EQ(keychainValue().value_or(""), "GR1-NEWKEY");
  c.dismissNewSecretKeyBanner();
  EXPECT_EQ(c.newSecretKey(), std::nullopt);

  // A reply without the key is a failure, not an account without one.
  reply("init_account", ok(json::object()));
  EXPECT_FALSE(runTask(c.initAccount("dev@example.com", "pw", false)));
  EXPECT_TRUE(c.errorMessage().has_value());
}

TEST_F(FakeCoreController, FormOperationsDoNothingWithoutTheCore) {
  VaultController& c = makeController("/nonexistent/libgorv_ffi.so");
  runTask(c.initialize());
  const auto error = c.errorMessage();
  EXPECT_FALSE(runTask(c.unlock("pw", "GR1-K", true)));
  EXPECT_FALSE(runTask(c.initAccount("a@b", "pw", true)));
  EXPECT_EQ(c.errorMessage(), error);
  EXPECT_EQ(keychain->writes, 0);
  // Operations that require the core fail; the strength check answers the weakest record.
  EXPECT_EQ(failureOf(c.putItem(json{{"kind", "secure_note"}})), "Exception: 本地加密库尚未打开");
  const auto strength = runTask(c.checkPasswordStrength("whatever"));
  EXPECT_EQ(strength.label, "极弱");
  EXPECT_EQ(strength.crackTimeDisplay, "less than a second");
}

// ---- lists and selection -----------------------------------------------------------

TEST_F(FakeCoreController, RefreshItemsSendsOnlyNonEmptyFilters) {
  VaultController& c = unlockedController();
  struct Case {
    std::optional<QString> query, kind;
    json args;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, json::object()},
      {QString(""), QString(""), json::object()},
      {QString(" gh "), std::nullopt, json{{"query", " gh "}}},
      {std::nullopt, QString("login"), json{{"kind", "login"}}},
      {QString("x"), QString("api_secret"), json{{"query", "x"}, {"kind", "api_secret"}}},
  };
  for (const auto& tc : cases) {
    runTask(c.refreshItems(tc.query, tc.kind));
    EXPECT_EQ(lastArgs("list_items"), tc.args);
  }
}

TEST_F(FakeCoreController, SelectionFollowsTheListAndAFailedSelectDropsThePayload) {
  VaultController& c = unlockedController();
  const auto summary = [](const char* id) {
    return json{{"item_id", id}, {"vault_id", "v"}, {"kind", "login"}, {"title", id}};
  };
  reply("list_items", ok({{"items", json::array({summary("a"), summary("b")})}}));
  reply("get_item", ok({{"payload", {{"kind", "login"}, {"title", "A"}}}}));
  runTask(c.refreshItems());
  runTask(c.selectItem("a"));
  ASSERT_TRUE(c.selectedPayload().has_value());

  // Still listed: re-read.
  fake_core_reset();
  reply("status", kUnlockedStatus);
  reply("list_items", ok({{"items", json::array({summary("a")})}}));
  reply("get_item", ok({{"payload", {{"kind", "login"}, {"title", "A2"}}}}));
  runTask(c.refreshItems(QString("a")));
  EXPECT_EQ(commands(), (std::vector<std::string>{"list_items", "get_item"}));
  EXPECT_EQ((*c.selectedPayload())["title"], "A2");
  EXPECT_EQ(c.status().itemCount, 1);

  // Another item fails to load: its id stays, A's payload does not.
  reply("get_item", err("item not found"));
  EXPECT_EQ(failureOf(c.selectItem("b")), "item not found");
  EXPECT_EQ(c.selectedItemId().value_or(""), "b");
  EXPECT_EQ(c.selectedPayload(), std::nullopt);

  // A payload that is not an object fails the same way.
  reply("get_item", ok({{"payload", "text"}}));
  EXPECT_FALSE(failureOf(c.selectItem("a")).empty());
  EXPECT_EQ(c.selectedPayload(), std::nullopt);

  // No longer listed: the selection goes.
  reply("list_items", ok({{"items", json::array()}}));
  runTask(c.refreshItems(QString("zzz")));
  EXPECT_EQ(c.selectedItemId(), std::nullopt);
  EXPECT_EQ(c.selectedPayload(), std::nullopt);
  EXPECT_EQ(c.status().itemCount, 0);
}

TEST_F(FakeCoreController, MalformedListFailsTheRefreshAndKeepsTheOldList) {
  VaultController& c = unlockedController();
  reply("list_items", ok({{"items", json::array({json{{"item_id", "a"}, {"vault_id", "v"}, {"kind", "login"},
                                                        {"title", "A"}}})}}));
  runTask(c.refreshItems());
  reply("list_items", ok({{"items", json::array({json{{"item_id", "a"}, {"vault_id", "v"}, {"kind", "login"},
                                                        {"title", "A"}, {"tags", 3}}})}}));
  EXPECT_FALSE(failureOf(c.refreshItems()).empty());
  EXPECT_EQ(c.items().size(), 1);
}

TEST_F(FakeCoreController, InspectorAndDraftsAskInOrderWithLimits) {
  VaultController& c = unlockedController();
  runTask(c.refreshInspectorAndDrafts());
  const auto all = requests();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], (json{{"cmd", "list_audit"}, {"args", {{"limit", 50}}}}));
  EXPECT_EQ(all[1], (json{{"cmd", "inspect_raw_blobs"}, {"args", {{"limit", 25}}}}));
  EXPECT_EQ(all[2], (json{{"cmd", "list_generator_drafts"}, {"args", {{"limit", 15}}}}));

  reply("inspect_raw_blobs", err("store failure"));
  fake_core_reset();
  reply("inspect_raw_blobs", err("store failure"));
  EXPECT_EQ(failureOf(c.refreshInspectorAndDrafts()), "store failure");
  EXPECT_EQ(commands(), (std::vector<std::string>{"list_audit", "inspect_raw_blobs"}));
}

TEST_F(FakeCoreController, LockClearsVaultStateButKeepsSyncState) {
  VaultController& c = unlockedController();
  reply("sync_status", ok({{"relay_url", "https://relay.example"}, {"cursor", 4}}));
  reply("list_items", ok({{"items", json::array({json{{"item_id", "a"}, {"vault_id", "v"}, {"kind", "login"},
                                                        {"title", "A"}}})}}));
  reply("get_item", ok({{"payload", {{"kind", "login"}}}}));
  runTask(c.refreshStatus());
  runTask(c.selectItem("a"));
  reply("status", kLockedStatus);
  runTask(c.lock());
  EXPECT_FALSE(c.status().unlocked);
  EXPECT_TRUE(c.items().isEmpty());
  EXPECT_EQ(c.selectedItemId(), std::nullopt);
  EXPECT_EQ(c.syncStatus().relayUrl.value_or(""), "https://relay.example");
  EXPECT_EQ(c.syncStatus().cursor, 4);
}

TEST_F(FakeCoreController, SyncStatusFailureKeepsTheLastValue) {
  VaultController& c = unlockedController();
  reply("sync_status", ok({{"relay_url", "https://relay.example"}, {"cursor", 9}}));
  runTask(c.refreshSyncStatus());
  reply("sync_status", err("locked"));
  runTask(c.refreshSyncStatus());
  reply("sync_status", ok({{"cursor", "nine"}}));
  runTask(c.refreshSyncStatus());
  EXPECT_EQ(c.syncStatus().cursor, 9);
}

// ---- items -------------------------------------------------------------------------

TEST_F(FakeCoreController, PutItemStoresRefreshesSelectsAndToasts) {
  VaultController& c = unlockedController();
  reply("put_item", ok({{"item_id", "new-id"}, {"revision", 1}}));
  reply("get_item", ok({{"payload", {{"kind", "secure_note"}, {"title", "n"}}}}));
  const json payload{{"kind", "secure_note"}, {"title", "n"}, {"markdown", "t"}};
  EXPECT_EQ(runTask(c.putItem(payload)), "new-id");
  EXPECT_EQ(commands(), (std::vector<std::string>{"put_item", "list_items", "list_totp_items", "get_item"}));
  EXPECT_EQ(lastArgs("put_item"), (json{{"payload", payload}}));
  EXPECT_EQ(lastArgs("get_item"), (json{{"item_id", "new-id"}}));
  EXPECT_EQ(c.selectedItemId().value_or(""), "new-id");
  EXPECT_EQ(c.toast().value_or(""), "已加密保存并写入审计链");

  runTask(c.putItem(payload, QString("new-id")));
  EXPECT_EQ(lastArgs("put_item"), (json{{"item_id", "new-id"}, {"payload", payload}}));

  reply("put_item", ok({{"revision", 1}}));
  EXPECT_FALSE(failureOf(c.putItem(payload)).empty());
}

TEST_F(FakeCoreController, DeleteOnlyWithASelection) {
  VaultController& c = unlockedController();
  runTask(c.deleteSelectedItem());
  EXPECT_EQ(fake_core_request_count(), 0u);

  reply("list_items", ok({{"items", json::array({json{{"item_id", "a"}, {"vault_id", "v"}, {"kind", "login"},
                                                        {"title", "A"}}})}}));
  reply("get_item", ok({{"payload", {{"kind", "login"}}}}));
  runTask(c.selectItem("a"));
  fake_core_reset();
  reply("status", kUnlockedStatus);
  runTask(c.deleteSelectedItem());
  EXPECT_EQ(commands(), (std::vector<std::string>{"delete_item", "list_items", "list_totp_items"}));
  EXPECT_EQ(lastArgs("delete_item"), (json{{"item_id", "a"}}));
  EXPECT_EQ(c.selectedItemId(), std::nullopt);
  EXPECT_EQ(c.toast().value_or(""), "已删除条目");
}

TEST_F(FakeCoreController, AuditCheckReportsBothOutcomes) {
  VaultController& c = unlockedController();
  reply("verify_audit", ok({{"valid", true}, {"count", 12}}));
  runTask(c.verifyAuditChain());
  EXPECT_EQ(c.auditValid(), std::optional<bool>(true));
  EXPECT_EQ(c.auditCount(), std::optional<std::int64_t>(12));
  EXPECT_EQ(c.toast().value_or(""), "SHA-256 审计哈希链校验通过（12 条完好）");

  reply("verify_audit", err("audit chain broken at seq 3"));
  runTask(c.verifyAuditChain());
  EXPECT_EQ(c.auditValid(), std::optional<bool>(false));
  EXPECT_EQ(c.errorMessage().value_or(""), "audit chain broken at seq 3");
}

// ---- authenticator -------------------------------------------------------------------

TEST_F(FakeCoreController, AuthenticatorEntriesBecomeLogins) {
  VaultController& c = unlockedController();
  reply("put_item", ok({{"item_id", "x"}}));
  const QList<json> entries{
      json{{"title", "GitHub"}, {"secret_b32", "JBSWY3DP"}, {"issuer", "GitHub"}, {"account", "me@x"},
           {"digits", 8}, {"period", 60}, {"algorithm", "SHA256"}},
      json{{"title", ""}, {"secret_b32", "KRSXG5A"}},
  };
  EXPECT_EQ(runTask(c.addTotpEntries(entries)), 2);
  const auto all = requests();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0]["args"], (json{{"payload",
                                   {{"kind", "login"}, {"title", "GitHub"}, {"tags", json::array({"2fa"})}, {"username", "me@x"},
                                    {"password", ""}, {"uris", json::array()},
                                    {"totp", {{"secret_b32", "JBSWY3DP"}, {"digits", 8}, {"period", 60},
                                              {"algorithm", "SHA256"}, {"issuer", "GitHub"}, {"account", "me@x"}}}}}}));
  EXPECT_EQ(all[1]["args"], (json{{"payload",
                                   {{"kind", "login"}, {"title", "2FA 验证器"}, {"tags", json::array({"2fa"})}, {"username", ""},
                                    {"password", ""}, {"uris", json::array()},
                                    {"totp", {{"secret_b32", "KRSXG5A"}, {"digits", 6}, {"period", 30},
                                              {"algorithm", "SHA1"}}}}}}));
  EXPECT_EQ(all[2]["cmd"], "list_items");
  EXPECT_EQ(all[3]["cmd"], "list_totp_items");
  EXPECT_EQ(c.toast().value_or(""), "已加密导入 2 条 2FA 验证码");

  fake_core_reset();
  reply("status", kUnlockedStatus);
  EXPECT_EQ(runTask(c.addTotpEntries({})), 0);
  EXPECT_EQ(commands(), (std::vector<std::string>{"list_items", "list_totp_items"}));
  EXPECT_EQ(c.toast().value_or(""), "已加密导入 0 条 2FA 验证码");
}

TEST_F(FakeCoreController, ToolCommandsCarryTheirArguments) {
  VaultController& c = unlockedController();
  struct Case {
    const char* name;
    std::function<void()> run;
    const char* cmd;
    json args;
  };
  reply("generate_password", ok({{"password", "pw"}}));
  reply("build_otpauth", ok({{"uri", "otpauth://totp/x"}}));
  reply("decode_qr_image", ok({{"codes", {"a", "b"}}}));
  reply("parse_otpauth", ok({{"entries", json::array({json{{"secret_b32", "A"}}})}}));
  const Case cases[] = {
      {"strength without e-mail", [&] { runTask(c.checkPasswordStrength("p", QString("  "))); },
       "check_password_strength", {{"password", "p"}}},
      {"strength with e-mail", [&] { runTask(c.checkPasswordStrength("p", QString(" a@b "))); },
       "check_password_strength", {{"password", "p"}, {"email", "a@b"}}},
      {"preview without password", [&] { runTask(c.previewBitwarden("{}", "")); }, "preview_bitwarden",
       {{"content", "{}"}}},
      {"preview with password", [&] { runTask(c.previewBitwarden("{}", " ")); }, "preview_bitwarden",
       {{"content", "{}"}, {"password", " "}}},
      {"env import, blank repository", [&] { runTask(c.importEnv("A=1", "dev", "  ")); }, "import_env",
       {{"content", "A=1"}, {"env", "dev"}}},
      {"env import, repository trimmed", [&] { runTask(c.importEnv("A=1", " dev", " github.com/a/b ")); },
       "import_env", {{"content", "A=1"}, {"env", " dev"}, {"repo_id", "github.com/a/b"}}},
      {"generator", [&] { EXPECT_EQ(runTask(c.generatePassword("github.com", 24, true)), "pw"); },
       "generate_password",
       {{"length", 24}, {"symbols", true}, {"domain", "github.com"}, {"save_draft", true}, {"device", "Mac"}}},
      {"policy without body", [&] { runTask(c.testPolicy("i", "GET", "api.x", "/v1/")); }, "test_policy",
       {{"item_id", "i"}, {"method", "GET"}, {"target_host", "api.x"}, {"path", "/v1/"}}},
      {"policy with body", [&] { runTask(c.testPolicy("i", "POST", "api.x", "/v1/", json{{"amount", 1}})); },
       "test_policy",
       {{"item_id", "i"}, {"method", "POST"}, {"target_host", "api.x"}, {"path", "/v1/"},
        {"body_json", {{"amount", 1}}}}},
      {"totp code", [&] { runTask(c.computeTotp("JBSWY3DP", "SHA1", 6, 30)); }, "compute_totp",
       {{"secret_b32", "JBSWY3DP"}, {"digits", 6}, {"period", 30}, {"algorithm", "SHA1"}}},
      {"otpauth link", [&] { EXPECT_EQ(runTask(c.buildOtpAuthUri("i")), "otpauth://totp/x"); }, "build_otpauth",
       {{"item_id", "i"}}},
      {"QR file", [&] { EXPECT_EQ(runTask(c.decodeQrImageFile("/tmp/q.png")), (QStringList{"a", "b"})); },
       "decode_qr_image", {{"path", "/tmp/q.png"}}},
      {"parse link", [&] { EXPECT_EQ(runTask(c.parseOtpAuth("otpauth://x")).size(), 1); }, "parse_otpauth",
       {{"uri", "otpauth://x"}}},
      {"share export", [&] { runTask(c.exportShareInline("github.com/a/b")); }, "export_share_inline",
       {{"repo_id", "github.com/a/b"}}},
      {"share accept", [&] { runTask(c.acceptShareInline("blob", "frag")); }, "accept_share_inline",
       {{"sealed_b64", "blob"}, {"fragment_key", "frag"}}},
      {"pairing parse", [&] { runTask(c.parseSyncPairingUri("holdmeresync://x")); }, "sync_parse_pairing_uri",
       {{"uri", "holdmeresync://x"}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    tc.run();
    EXPECT_EQ(lastArgs(tc.cmd), tc.args);
  }
  // The generator and the policy check leave rows behind: the tool lists are re-read.
  fake_core_reset();
  reply("status", kUnlockedStatus);
  reply("generate_password", ok({{"password", "pw"}}));
  runTask(c.generatePassword("x", 16, false));
  EXPECT_EQ(commands(), (std::vector<std::string>{"generate_password", "list_audit", "inspect_raw_blobs",
                                                  "list_generator_drafts"}));
}

// After an import the list is read on the worker. A search typed while it is
// there lists afresh on the UI thread, and the import's older listing must
// not land over it; the unfiltered list is the import's.
TEST_F(FakeCoreController, AnImportsListingFromTheWorkerNeverLandsOverANewerSearch) {
  VaultController& c = unlockedController();
  const auto summary = [](const char* id) {
    return json{{"item_id", id}, {"vault_id", "v"}, {"kind", "login"}, {"title", id}};
  };
  reply("import_bitwarden", ok({{"preview", {{"format", "json"}, {"total_items", 2}}}}));
  reply("list_items", ok({{"items", json::array({summary("a"), summary("b")})}}));
  fake_core_gate("list_items");
  test::Started<BitwardenPreview> import(c.importBitwarden("{}", ""));
  ASSERT_TRUE(QTest::qWaitFor([] { return fake_core_wait_entered(0) == 1; }, test::kTaskSafetyLimitMs));
  EXPECT_NE(fake_core_request_thread(fake_core_request_count() - 1), static_cast<unsigned long>(pthread_self()));
  // The import's listing gets its reply; the event loop that would bring it
  // back does not run until the search below is done.
  const size_t made = fake_core_replies_allocated();
  fake_core_release();
  while (fake_core_replies_allocated() == made) std::this_thread::yield();
  reply("list_items", ok({{"items", json::array({summary("b")})}}));
  runTask(c.refreshItems(QString("b")));
  ASSERT_EQ(c.items().size(), 1);

  import.wait();
  ASSERT_TRUE(import.done());
  EXPECT_EQ(c.itemQuery(), "b");
  ASSERT_EQ(c.items().size(), 1);
  EXPECT_EQ(c.items().front().itemId, "b");
  EXPECT_EQ(c.allItems().size(), 2);
  EXPECT_FALSE(c.busy());
}

TEST_F(FakeCoreController, ImportsRefreshAndToastWithTheCounts) {
  VaultController& c = unlockedController();
  reply("import_env", ok({{"api_secrets", 2}, {"bundle_entries", 5}}));
  EXPECT_EQ(runTask(c.importEnv("A=1", "dev", "")), (json{{"api_secrets", 2}, {"bundle_entries", 5}}));
  EXPECT_EQ(c.toast().value_or(""), "导入 2 个 API 密钥，5 个环境变量");

  reply("import_bitwarden", ok({{"preview", {{"format", "json"}, {"total_items", 7}, {"totp_count", 3}}}}));
  std::vector<bool> busySeen;
  QObject::connect(&c, &VaultController::changed, [&] { busySeen.push_back(c.busy()); });
  const auto preview = runTask(c.importBitwarden("{}", ""));
  EXPECT_EQ(preview.totalItems, 7);
  EXPECT_EQ(c.toast().value_or(""), "已从 Bitwarden 迁移 7 条凭证（含 3 条 2FA）");
  ASSERT_FALSE(busySeen.empty());
  EXPECT_TRUE(busySeen.front());
  EXPECT_FALSE(c.busy());

  reply("import_bitwarden", err("导出文件格式无法识别"));
  EXPECT_EQ(failureOf(c.importBitwarden("x", "")), "导出文件格式无法识别");
  EXPECT_FALSE(c.busy());
  reply("import_bitwarden", ok({{"preview", nullptr}}));
  EXPECT_FALSE(failureOf(c.importBitwarden("x", "")).empty());
  EXPECT_FALSE(c.busy());
}

TEST_F(FakeCoreController, PairingLinkNeedsAKnownSecretKey) {
  VaultController& c = unlockedController();
  EXPECT_EQ(runTask(c.buildSyncPairingUri("https://relay.example")), std::nullopt);
  EXPECT_EQ(fake_core_request_count(), 0u);

  reply("init_account", ok({{"secret_key", "GR1-NEWKEY"}}));
  ASSERT_TRUE(runTask(c.initAccount("a@b", "pw", false)));
  reply("sync_build_pairing_uri", ok({{"uri", "holdmeresync://pair"}}));
  EXPECT_EQ(runTask(c.buildSyncPairingUri(" https://relay.example ")).value_or(""), "holdmeresync://pair");
  EXPECT_EQ(lastArgs("sync_build_pairing_uri"),
            (json{{"relay_url", "https://relay.example"}, {"secret_key", "GR1-NEWKEY"}}));

  // The remembered key takes precedence over the one just issued.
  ASSERT_TRUE(runTask(c.unlock("pw", "GR1-SAVED", true)));
  runTask(c.buildSyncPairingUri("r"));
  EXPECT_EQ(lastArgs("sync_build_pairing_uri")["secret_key"], "GR1-SAVED");
}

TEST_F(FakeCoreController, EmergencyKitText) {
  VaultController& c = unlockedController();
  const QString note = QStringLiteral("Note: 请离线妥善保管此 SecretKey；主密码仅由您本人记忆，丢失主密码无法找回密文。");
  EXPECT_EQ(c.buildEmergencyKitText(),
            QStringLiteral("Holdmere Emergency Kit (零知识恢复急救包)\nEmail: dev@example.com\nAccount ID: -\n"
                           "Sync Relay: ") +
                kHostedRelayUrl + QStringLiteral("\nSecretKey: <未保存在本机>\n") + note);

  reply("status", R"({"ok":true,"data":{"initialized":true,"unlocked":true}})");
  reply("sync_status", ok({{"relay_url", "https://relay.example"}, {"account_id", "acc-1"}, {"email", "s@x"}}));
  reply("init_account", ok({{"secret_key", "GR1-NEW"}}));
  ASSERT_TRUE(runTask(c.initAccount("a@b", "pw", false)));
  EXPECT_EQ(c.buildEmergencyKitText(),
            QStringLiteral("Holdmere Emergency Kit (零知识恢复急救包)\nEmail: s@x\nAccount ID: acc-1\n"
                           "Sync Relay: https://relay.example\nSecretKey: GR1-NEW\n") +
                note);
}

TEST_F(FakeCoreController, DemoWorkspaceStoresFourItemsInOrder) {
  VaultController& c = unlockedController();
  reply("put_item", ok({{"item_id", "d"}}));
  reply("get_item", ok({{"payload", {{"kind", "login"}}}}));
  runTask(c.seedDemoWorkspace());
  std::vector<json> puts;
  for (const auto& r : requests()) {
    if (r["cmd"] == "put_item") puts.push_back(r["args"]);
  }
  ASSERT_EQ(puts.size(), 4u);
  // The four payloads written out in full. The key prefixes are split so
  // secret scanners do not take the sample values for leaked keys.
  const std::string binding =
      R"([{"repo_id":"github.com/brenso/pemla-global","branch_env_map":{},"auto_inject_mode":"proxy_placeholder"}])";
  const json expected[] = {
      json::parse(R"({"kind":"login","title":"GitHub Enterprise","tags":["work","sso"],
        "username":"demo.engineer@example.com","password":"Holdmere-Show#5184!",
        "uris":[{"uri":"https://github.com","match_mode":"domain"}],
        "totp":{"secret_b32":"QRTMZ7KWNA4LVCYD","digits":6,"period":30,"algorithm":"SHA1"},
        "notes":"包含实时 6 位 TOTP 验证码与自动剪贴板自毁演示"})"),
      json::parse(R"({"kind":"api_secret","title":"Stripe Live Production","env":"prod",
        "tags":["billing","agent-controlled"],"value":"sk_)" R"(live_86MockVoidCipherword31245",
        "env_var":"STRIPE_API_KEY","inject_mode":"header","header_name":"Authorization","header_prefix":"Bearer ",
        "allowed_hosts":["api.stripe.com"],"risk_tier":"high","git_repos":)" + binding + R"(,
        "rules":[{"methods":["GET","HEAD"],"path_prefix":"/v1/","action":"allow","max_ttl_sec":3600},
                 {"methods":["POST","DELETE"],"path_prefix":"/v1/refunds","action":"require_approval","max_ttl_sec":300,
                  "body_constraints":[{"json_path":"$.amount","max_number":50000},
                                      {"json_path":"$.currency","allow_values":["usd","eur"]}]}]})"),
      json::parse(R"({"kind":"api_secret","title":"OpenAI Dev Sandbox","env":"dev","tags":["ai","agent"],
        "value":"sk-)" R"(proj-MockRiverLabToken739","env_var":"OPENAI_API_KEY","inject_mode":"header",
        "header_name":"Authorization","header_prefix":"Bearer ","allowed_hosts":["api.openai.com"],
        "risk_tier":"medium","git_repos":)" + binding + R"(,
        "rules":[{"methods":["GET","POST"],"path_prefix":"/v1/","action":"allow","max_ttl_sec":3600}]})"),
      json::parse(R"({"kind":"env_bundle","title":"Pemla Global Dev Env","project":"pemla-global","env":"dev",
        "tags":["backend"],"git_repos":)" + binding + R"(,
        "entries":[{"key":"DATABASE_URL","value":"postgres://dev:zorbe@127.0.0.1:5432/pemla","secret":true},
                   {"key":"LOG_LEVEL","value":"debug","secret":false}]})"),
  };
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(puts[i], (json{{"payload", expected[i]}})) << i;
  EXPECT_EQ(c.toast().value_or(""), "已导入 4 条真实演示凭证");

  // Locked: nothing happens.
  fake_core_reset();
  reply("status", kLockedStatus);
  runTask(c.refreshStatus());
  fake_core_reset();
  runTask(c.seedDemoWorkspace());
  EXPECT_EQ(fake_core_request_count(), 0u);
}

// ---- toast and clipboard -------------------------------------------------------------

TEST_F(FakeCoreController, EachToastRunsItsOwnDelay) {
  VaultController& c = unlockedController();
  c.showToast("first");
  timings->advance(2000);
  c.showToast("second");
  timings->advance(1000);  // the first toast's delay ends: not its text any more
  EXPECT_EQ(c.toast().value_or(""), "second");
  timings->advance(1999);
  EXPECT_EQ(c.toast().value_or(""), "second");
  const int before = notifications;
  timings->advance(1);
  EXPECT_EQ(c.toast(), std::nullopt);
  EXPECT_EQ(notifications, before + 1);
}

TEST_F(FakeCoreController, ClipboardWipeTouchesOnlyOurCopy) {
  VaultController& c = unlockedController();
  QClipboard* clipboard = QGuiApplication::clipboard();

  runTask(c.copySensitive("s3cret", "密码"));
  EXPECT_EQ(clipboard->text(), "s3cret");
  EXPECT_EQ(clipboard->mimeData()->data("x-kde-passwordManagerHint"), "secret");
  EXPECT_EQ(c.toast().value_or(""), "密码已复制 · 30 秒后自动清空剪贴板");
  timings->advance(29999);
  EXPECT_EQ(clipboard->text(), "s3cret");
  timings->advance(1);
  EXPECT_EQ(clipboard->text(), "");

  // The user copies something else meanwhile: it stays.
  runTask(c.copySensitive("s3cret", "密码"));
  clipboard->setText("my own text");
  timings->advance(30000);
  EXPECT_EQ(clipboard->text(), "my own text");

  // A second copy restarts the wait.
  runTask(c.copySensitive("one", "A"));
  timings->advance(20000);
  runTask(c.copySensitive("two", "B"));
  timings->advance(20000);
  EXPECT_EQ(clipboard->text(), "two");
  timings->advance(10000);
  EXPECT_EQ(clipboard->text(), "");
}

TEST_F(FakeCoreController, DisposeWipesAPendingCopyAndClosesEverything) {
  VaultController& c = unlockedController();
  QClipboard* clipboard = QGuiApplication::clipboard();
  runTask(c.copySensitive("s3cret", "密码"));
  c.dispose();
  EXPECT_EQ(clipboard->text(), "");
  EXPECT_EQ(fake_core_close_count(), 1u);
  EXPECT_EQ(timings->pending(), 0);
  EXPECT_EQ(failureOf(c.backend()->call("status")), kHandleClosedMessage);

  // Nothing of ours pending: the user's clipboard is left alone.
  controller.reset();
  fake_core_reset();
  reply("status", kUnlockedStatus);
  VaultController& d = makeController(FAKE_CORE_PATH);
  runTask(d.initialize());
  runTask(d.copySensitive("s3cret", "密码"));
  clipboard->setText("mine");
  d.dispose();
  EXPECT_EQ(clipboard->text(), "mine");
}

// ---- screen capture ---------------------------------------------------------------------

TEST_F(FakeCoreController, ScreenCaptureDecodesAndNeverLeavesTheSnipBehind) {
  VaultController& c = unlockedController();
  reply("decode_qr_image", ok({{"codes", json::array({"otpauth://totp/a"})}}));
  EXPECT_EQ(runTask(c.captureMacScreenAndDecodeQr()), QStringList{"otpauth://totp/a"});
  const QFileInfo snip(capture->lastPath);
  EXPECT_TRUE(snip.fileName().startsWith("holdmere_qr_snip_")) << snip.fileName().toStdString();
  EXPECT_TRUE(snip.fileName().endsWith(".png"));
  EXPECT_EQ(lastArgs("decode_qr_image"), (json{{"path", capture->lastPath.toStdString()}}));
  EXPECT_FALSE(snip.exists());
  EXPECT_FALSE(QFileInfo(snip.path()).exists());
  // While it existed, only this user could enter the snip's folder.
  EXPECT_EQ(capture->folderPermissions, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                            QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);

  struct Case {
    const char* name;
    bool captured;
    QByteArray bytes;
    bool fail;
    const char* decodeReply;  // null: decode succeeds
    bool decodes;
    bool throws;
  };
  const Case cases[] = {
      {"cancelled", false, QByteArray(), false, nullptr, false, false},
      {"empty file", true, QByteArray(""), false, nullptr, false, false},
      {"no file", true, QByteArray(), false, nullptr, false, false},
      {"picker fails", true, QByteArray(), true, nullptr, false, true},
      {"decode fails", true, QByteArrayLiteral("png"), false, "未识别到二维码", true, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    fake_core_reset();
    if (tc.decodeReply) reply("decode_qr_image", err(tc.decodeReply));
    capture->captured = tc.captured;
    capture->bytes = tc.bytes;
    capture->fail = tc.fail;
    const std::string failure = failureOf(c.captureMacScreenAndDecodeQr());
    EXPECT_EQ(!failure.empty(), tc.throws) << failure;
    EXPECT_EQ(fake_core_request_count(), tc.decodes ? 1u : 0u);
    EXPECT_FALSE(QFileInfo::exists(capture->lastPath));
  }
}

}  // namespace
}  // namespace gorv::app
