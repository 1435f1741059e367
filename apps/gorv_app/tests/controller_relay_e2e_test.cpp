// Two real cores in two temporary homes, one test relay between them: the
// account's life on the relay, syncing with a conflict, a password change and
// direct shares, including one the relay forged.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <string>

#include "state/vault_controller.h"
#include "support/async.h"
#include "support/controller_manual_timings.h"
#include "support/memory_secret_store.h"
#include "support/test_daemon.h"
#include "support/test_relay.h"

namespace gorv::app {
namespace {

using nlohmann::json;
using test::failureOf;
using test::runTask;
using test::TestRelay;

constexpr const char* kPassword = "Quiet-Harbor-Lantern-42!";
constexpr const char* kNewPassword = "Amber-Canyon-Violet-77?";
// "Ünal@example.com": the address as the core keeps it, capital Ü and all.
constexpr const char* kUnal = "\xc3\x9cnal@example.com";

// One device: its own HOME, secure store and controller.
struct Device {
  QTemporaryDir home;
  std::shared_ptr<test::MemorySecretStoreState> keychain = std::make_shared<test::MemorySecretStoreState>();
  std::shared_ptr<test::ManualTimings> timings = std::make_shared<test::ManualTimings>();
  std::unique_ptr<VaultController> controller;

  VaultController& open(const QString& daemonUrl) {
    // HOME is read once, when the controller resolves its database.
    qputenv("HOME", home.path().toLocal8Bit());
    QDir().mkpath(home.path() + "/.holdmere");
    QFile prefs(home.path() + "/.holdmere/holdmere_prefs.json");
    if (prefs.open(QIODevice::WriteOnly))
      prefs.write(QByteArray::fromStdString(json{{"daemon_url", daemonUrl.toStdString()}}.dump()));
    prefs.close();
    ControllerOptions options;
    options.coreLibraryPath = GORV_FFI_PATH;
    options.secretStore = std::make_unique<test::MemorySecretStore>(keychain);
    options.timings = timings;
    controller = std::make_unique<VaultController>(std::move(options));
    runTask(controller->initialize());
    EXPECT_EQ(controller->errorMessage(), std::nullopt);
    return *controller;
  }
};

// Lets a background round that an operation started run to its end.
void settle(VaultController& c) {
  if (!c.syncing()) return;
  QEventLoop loop;
  QObject::connect(&c, &VaultController::changed, &loop, [&] {
    if (!c.syncing()) loop.quit();
  });
  QTimer::singleShot(test::kTaskSafetyLimitMs, &loop, &QEventLoop::quit);
  loop.exec();
  ASSERT_FALSE(c.syncing());
}

QStringList titles(const VaultController& c) {
  QStringList out;
  for (const auto& item : c.items()) out << item.title;
  out.sort();
  return out;
}

class RelayEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { savedHome = qgetenv("HOME"); }
  void TearDown() override {
    a.controller.reset();
    b.controller.reset();
    c.controller.reset();
    qputenv("HOME", savedHome);
  }

  // A registered on the relay (code read from the relay), B joined to it.
  void registerAndJoin() {
    VaultController& ca = a.open(daemon.baseUrl());
    runTask(ca.sendVerificationCode("Dev@Example.com", "register", relay.baseUrl()));
    const auto code = relay.verificationCode("dev@example.com", "register");
    ASSERT_TRUE(code.has_value());
    ASSERT_TRUE(runTask(ca.registerCloudAccount(" Dev@Example.com ", kPassword, relay.baseUrl() + "/", false,
                                                QString::fromStdString(*code))))
        << ca.errorMessage().value_or("").toStdString();
    ASSERT_TRUE(ca.newSecretKey().has_value());
    secretKey = *ca.newSecretKey();
    EXPECT_TRUE(relay.hasAccount("dev@example.com"));
    EXPECT_TRUE(relay.publishedPubkey("dev@example.com").has_value());
    EXPECT_EQ(ca.syncStatus().relayUrl.value_or(""), relay.baseUrl());

    VaultController& cb = b.open(daemon.baseUrl());
    ASSERT_TRUE(runTask(cb.joinFromSyncServer("dev@example.com", kPassword, relay.baseUrl(), true, secretKey)))
        << cb.errorMessage().value_or("").toStdString();
    EXPECT_TRUE(cb.status().unlocked);
    EXPECT_EQ(b.keychain->items.size(), 1U);
  }

  // B joins the account A holds under kUnal, typed another way, sees A's
  // "Runbook", and resets the account on the relay, typed a third way.
  void joinAndResetUnal(const QString& key) {
    VaultController& cb = b.open(daemon.baseUrl());
    ASSERT_TRUE(runTask(
        cb.joinFromSyncServer(QString::fromUtf8(" \u00dcNAL@example.com "), kPassword, relay.baseUrl(), false, key)))
        << cb.errorMessage().value_or("").toStdString();
    EXPECT_EQ(titles(cb), QStringList{"Runbook"});

    runTask(cb.sendVerificationCode(QString::fromUtf8("\u00dcnal@EXAMPLE.com"), "reset_account", relay.baseUrl()));
    const auto code = relay.verificationCode(kUnal, "reset_account");
    ASSERT_TRUE(code.has_value());
    ASSERT_TRUE(runTask(cb.resetAccount(QString::fromUtf8("\u00dcnal@Example.COM"), relay.baseUrl(), true,
                                        QString::fromStdString(*code))))
        << cb.errorMessage().value_or("").toStdString();
    EXPECT_FALSE(relay.hasAccount(kUnal));
  }

  TestRelay relay;
  test::TestDaemon daemon;
  Device a, b, c;
  QString secretKey;
  QByteArray savedHome;
};

TEST_F(RelayEndToEnd, EditsOnBothDevicesEndWithTheRelayVersionAndAConflictCopy) {
  registerAndJoin();
  VaultController& ca = *a.controller;
  VaultController& cb = *b.controller;
  const json note{{"kind", "secure_note"}, {"title", "Deploy notes"}, {"markdown", "v1"}};
  const QString id = runTask(ca.putItem(note));
  settle(ca);
  ASSERT_EQ(ca.syncError(), std::nullopt) << ca.syncError()->toStdString();
  ASSERT_EQ(relay.itemCount("dev@example.com"), 1U);
  runTask(cb.syncNow());
  ASSERT_EQ(cb.syncError(), std::nullopt) << cb.syncError()->toStdString();
  ASSERT_EQ(titles(cb), QStringList{"Deploy notes"});

  json fromA = note;
  fromA["markdown"] = "edited on A";
  json fromB = note;
  fromB["markdown"] = "edited on B";
  runTask(ca.putItem(fromA, id));
  settle(ca);
  runTask(cb.putItem(fromB, id));
  settle(cb);
  for (VaultController* device : {&ca, &cb, &ca}) {
    runTask(device->syncNow());
    ASSERT_EQ(device->syncError(), std::nullopt) << device->syncError()->toStdString();
  }
  const QStringList expected{"Deploy notes", "Deploy notes (冲突副本 Mac)"};
  EXPECT_EQ(titles(ca), expected);
  EXPECT_EQ(titles(cb), expected);
  runTask(cb.selectItem(id));
  ASSERT_TRUE(cb.selectedPayload().has_value());
  EXPECT_EQ((*cb.selectedPayload()).dump().find("edited on A") != std::string::npos, true);
  EXPECT_EQ(ca.syncStatus().dirtyCount, 0);
}

TEST_F(RelayEndToEnd, PasswordChangeReachesTheRelay) {
  registerAndJoin();
  VaultController& ca = *a.controller;
  runTask(ca.syncNow());
  ASSERT_GT(ca.syncStatus().cursor, 0);
  ASSERT_TRUE(runTask(ca.changeMasterPassword(kPassword, kNewPassword, secretKey)))
      << ca.errorMessage().value_or("").toStdString();
  runTask(ca.lock());
  EXPECT_FALSE(runTask(ca.unlock(kPassword, secretKey, false)));
  EXPECT_TRUE(runTask(ca.unlock(kNewPassword, secretKey, false)));

  // The next login from another device needs the new password.
  VaultController& cc = c.open(daemon.baseUrl());
  EXPECT_FALSE(runTask(cc.joinFromSyncServer("dev@example.com", kPassword, relay.baseUrl(), false, secretKey)));
  EXPECT_EQ(cc.errorMessage().value_or(""), "Exception: 同步登录验证失败：主密码或 SecretKey 不匹配");
  EXPECT_TRUE(runTask(cc.joinFromSyncServer("dev@example.com", kNewPassword, relay.baseUrl(), false, secretKey)))
      << cc.errorMessage().value_or("").toStdString();
}

TEST_F(RelayEndToEnd, ResetErasesTheRelayAccountAndTheLocalVault) {
  registerAndJoin();
  VaultController& ca = *a.controller;
  runTask(ca.sendVerificationCode("dev@example.com", "reset_account", relay.baseUrl()));
  EXPECT_FALSE(runTask(ca.resetAccount("dev@example.com", relay.baseUrl(), true, "000000")));
  EXPECT_TRUE(relay.hasAccount("dev@example.com"));
  EXPECT_TRUE(ca.status().initialized);
  const auto code = relay.verificationCode("dev@example.com", "reset_account");
  ASSERT_TRUE(
      runTask(ca.resetAccount(" DEV@example.com ", relay.baseUrl(), true, QString::fromStdString(code.value_or("")))))
      << ca.errorMessage().value_or("").toStdString();
  EXPECT_FALSE(relay.hasAccount("dev@example.com"));
  EXPECT_FALSE(ca.status().initialized);
  EXPECT_TRUE(ca.items().isEmpty());
  EXPECT_EQ(ca.toast().value_or(""), "账号已重置，可重新注册");
}

// An address with a capital outside ASCII: every path folds it the core's
// way (ASCII letters only), so the account made locally, bootstrapped to the
// relay, joined from another device and reset is one account throughout.
TEST_F(RelayEndToEnd, AnAddressWithANonAsciiCapitalIsOneAccountEverywhere) {
  const QString typed = QString::fromUtf8("\u00dcnal@Example.COM");
  VaultController& ca = a.open(daemon.baseUrl());
  ASSERT_TRUE(runTask(ca.initAccount(typed, kPassword, false))) << ca.errorMessage().value_or("").toStdString();
  EXPECT_EQ(ca.status().email.value_or("").toStdString(), kUnal);
  const QString key = ca.newSecretKey().value_or("");
  runTask(ca.putItem(json{{"kind", "secure_note"}, {"title", "Runbook"}, {"markdown", "x"}}));
  runTask(ca.syncNow(relay.baseUrl()));
  ASSERT_EQ(ca.syncError(), std::nullopt) << ca.syncError().value_or("").toStdString();
  EXPECT_TRUE(relay.hasAccount(kUnal));
  joinAndResetUnal(key);
}

// The same address registered on the relay, with the code sent to it.
TEST_F(RelayEndToEnd, ARelayRegistrationWithANonAsciiCapitalIsOneAccountEverywhere) {
  VaultController& ca = a.open(daemon.baseUrl());
  runTask(ca.sendVerificationCode(QString::fromUtf8("\u00dcnal@Example.com"), "register", relay.baseUrl()));
  const auto code = relay.verificationCode(kUnal, "register");
  ASSERT_TRUE(code.has_value());
  ASSERT_TRUE(runTask(ca.registerCloudAccount(QString::fromUtf8(" \u00dcNAL@EXAMPLE.COM "), kPassword, relay.baseUrl(),
                                              false, QString::fromStdString(*code))))
      << ca.errorMessage().value_or("").toStdString();
  EXPECT_EQ(ca.status().email.value_or("").toStdString(), kUnal);
  EXPECT_TRUE(relay.hasAccount(kUnal));
  const QString key = ca.newSecretKey().value_or("");
  runTask(ca.putItem(json{{"kind", "secure_note"}, {"title", "Runbook"}, {"markdown", "x"}}));
  settle(ca);
  runTask(ca.syncNow(relay.baseUrl()));
  ASSERT_EQ(ca.syncError(), std::nullopt) << ca.syncError().value_or("").toStdString();
  joinAndResetUnal(key);
}

class DirectShares : public RelayEndToEnd {
 protected:
  // A (dev@) and B (ops@) are two accounts; A holds two secrets of one repository.
  void twoAccounts() {
    relay.setEmailVerificationRequired(false);
    VaultController& ca = a.open(daemon.baseUrl());
    ASSERT_TRUE(runTask(ca.registerCloudAccount("dev@example.com", kPassword, relay.baseUrl(), false, "")))
        << ca.errorMessage().value_or("").toStdString();
    VaultController& cb = b.open(daemon.baseUrl());
    ASSERT_TRUE(runTask(cb.registerCloudAccount("ops@example.com", kPassword, relay.baseUrl(), false, "")))
        << cb.errorMessage().value_or("").toStdString();
    runTask(ca.importEnv("API_TOKEN=sk_live_abcdefghijklmnop1234\nDB_URL=postgres://u:p@h/db\n", "production",
                         "github.com/acme/api"));
    settle(ca);
    ASSERT_FALSE(ca.items().isEmpty());
  }
};

TEST_F(DirectShares, SendInboxAcceptAndReject) {
  twoAccounts();
  VaultController& ca = *a.controller;
  VaultController& cb = *b.controller;
  const json sent = runTask(ca.sendDirectShare("OPS@example.com", "GitHub.com/Acme/API", "API secrets"));
  EXPECT_EQ(sent["recipient_email"], "ops@example.com");
  EXPECT_EQ(sent["repo_id"], "github.com/acme/api");
  const json second = runTask(ca.sendDirectShare("ops@example.com", "github.com/acme/api", ""));

  const QList<json> inbox = runTask(cb.fetchDirectShareInbox());
  ASSERT_EQ(inbox.size(), 2);
  EXPECT_EQ(inbox[0]["sender_email"], "dev@example.com");
  EXPECT_EQ(inbox[0]["title"], "API secrets");
  const qsizetype before = cb.items().size();
  const json accepted = runTask(cb.acceptDirectShareItem(inbox[0]));
  EXPECT_EQ(accepted["imported_count"], sent["item_count"]);
  settle(cb);
  EXPECT_EQ(cb.items().size(), before + sent["item_count"].get<qsizetype>());
  runTask(cb.rejectDirectShareItem(QString::fromStdString(second["share_id"].get<std::string>())));
  EXPECT_TRUE(cb.shareInbox().isEmpty());
  EXPECT_TRUE(relay.inbox("ops@example.com").empty());
}

TEST_F(DirectShares, AForgedSenderIsNeverShown) {
  twoAccounts();
  VaultController& ca = *a.controller;
  VaultController& cb = *b.controller;
  runTask(ca.sendDirectShare("ops@example.com", "github.com/acme/api", ""));
  json entry = relay.inbox("ops@example.com").at(0);
  // The relay claims the share came from B's own account, with B's key: the
  // signature cannot match, and the name does not match A's published key.
  const json opsKey = relay.publishedPubkey("ops@example.com").value();
  json forged = entry;
  forged["share_id"] = "forged-1";
  forged["sender_sign_pk_b64"] = opsKey["sign_public_key_b64"];
  relay.injectInboxEntry("ops@example.com", forged);
  // And one that names A correctly but swaps in a signing key A never published.
  json swapped = entry;
  swapped["share_id"] = "forged-2";
  swapped["sender_sign_pk_b64"] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  relay.injectInboxEntry("ops@example.com", swapped);

  const QList<json> inbox = runTask(cb.fetchDirectShareInbox());
  ASSERT_EQ(inbox.size(), 1);
  EXPECT_EQ(inbox[0]["share_id"], entry["share_id"]);
  // Handing the forged entry to accept directly is refused by the core.
  EXPECT_EQ(failureOf(cb.acceptDirectShareItem(swapped)),
            "invalid share bundle: sender key does not match the sender's published key");
}

}  // namespace
}  // namespace gorv::app
