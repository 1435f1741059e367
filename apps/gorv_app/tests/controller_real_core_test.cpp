// The controller against the real core library in a temporary HOME, end to
// end: account, items, imports, share packages, pairing links, the demo
// workspace and its policy rules.

#include <gtest/gtest.h>

#include <QFileInfo>

#include <string>

#include "state/demo_workspace.h"
#include "support/controller_fixture.h"
#include "support/test_daemon.h"

namespace gorv::app {
namespace {

using nlohmann::json;
using test::failureOf;
using test::runTask;

// The strength check further down expects a score of at least 3 for this value, so a weaker
// replacement would fail there even though accounts could still be made with it.
constexpr const char* kPassword = "Quiet-Harbor-Lantern-42!";

class RealCoreController : public test::ControllerFixture {
 protected:
  void SetUp() override {
    ControllerFixture::SetUp();
    // The daemon member is constructed before SetUp runs, so its address is already known here.
    // The prefs must be on disk before a test calls account(), which creates and initializes the
    // controller.
    writePrefs(json{{"daemon_url", daemon.baseUrl().toStdString()}}.dump().c_str());
  }

  // A fresh account, unlocked, with its key remembered.
  VaultController& account() {
    // The reference dies with the fixture's controller: after controller.reset() a test must go on
    // with the reference from a new call.
    VaultController& c = makeController(GORV_FFI_PATH);
    runTask(c.initialize());
    EXPECT_EQ(c.errorMessage(), std::nullopt);
    // The spaces around the address are deliberate: the first test expects the stored email
    // without them. The final true asks for the secret key to be remembered, which the keychain
    // and savedSecretKey() checks rely on.
    EXPECT_TRUE(runTask(c.initAccount(" dev@example.com ", kPassword, true))) << c.errorMessage()->toStdString();
    EXPECT_TRUE(c.status().unlocked);
    return c;
  }

  test::TestDaemon daemon;
};

TEST_F(RealCoreController, AccountItemsLockAndUnlock) {
  VaultController& c = account();
  EXPECT_EQ(c.status().email.value_or(""), "dev@example.com");
  ASSERT_TRUE(c.newSecretKey().has_value());
  EXPECT_TRUE(c.newSecretKey()->startsWith("GR1-"));
  EXPECT_EQ(keychainValue(), c.newSecretKey());
  // Only the read bits of group and others are masked out and compared with 0, so mode 0700 passes
  // and 0750 fails.
  EXPECT_EQ(static_cast<int>(QFileInfo(dataDir()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup)), 0);

  const json note{{"kind", "secure_note"}, {"title", "Deploy notes"}, {"markdown", "rotate keys on friday"}};
  const QString id = runTask(c.putItem(note));
  ASSERT_EQ(c.items().size(), 1);
  EXPECT_EQ(c.items()[0].itemId, id);
  EXPECT_EQ(c.items()[0].kindLabel(), "安全笔记");
  // Saving also selects the item, so its payload can be read without a selectItem call.
  EXPECT_EQ(c.selectedItemId().value_or(""), id);
  EXPECT_EQ((*c.selectedPayload())["markdown"], "rotate keys on friday");

  // Saving again under the same id re-selects it with the new content.
  json edited = note;
  edited["markdown"] = "rotate keys on monday";
  EXPECT_EQ(runTask(c.putItem(edited, id)), id);
  EXPECT_EQ(c.items().size(), 1);
  EXPECT_EQ((*c.selectedPayload())["markdown"], "rotate keys on monday");

  // A search without hits empties the list and drops the selection. The item itself still exists,
  // so the test reloads without a query and selects it again before deleteSelectedItem, which
  // takes no id.
  runTask(c.refreshItems(QString("no such words")));
  EXPECT_TRUE(c.items().isEmpty());
  EXPECT_EQ(c.selectedItemId(), std::nullopt);
  runTask(c.refreshItems());
  runTask(c.selectItem(id));
  runTask(c.deleteSelectedItem());
  EXPECT_TRUE(c.items().isEmpty());
  // The list can be empty just because of a filter, as above; the count in the status shows that
  // the item is really gone.
  EXPECT_EQ(c.status().itemCount, 0);

  runTask(c.refreshInspectorAndDrafts());
  EXPECT_GE(c.auditEntries().size(), 3);
  runTask(c.verifyAuditChain());
  // Comparing with a filled optional fails both for a broken chain and for a check that left no
  // result.
  EXPECT_EQ(c.auditValid(), std::optional<bool>(true));

  // A copy, because the key is needed after the lock and again after this controller is destroyed.
  const QString key = *c.newSecretKey();
  runTask(c.lock());
  EXPECT_FALSE(c.status().unlocked);
  // The key is correct and only the password has an extra character, so the refusal is down to the
  // password.
  EXPECT_FALSE(runTask(c.unlock(QString(kPassword) + "x", key, false)));
  EXPECT_TRUE(c.errorMessage().has_value());
  // The padded key must unlock, and the saved value must equal the unpadded one, so the spaces may
  // not reach the store.
  EXPECT_TRUE(runTask(c.unlock(kPassword, "  " + key + "  ", true)));
  EXPECT_TRUE(c.status().unlocked);
  EXPECT_EQ(c.savedSecretKey(), key);

  // A second start on the same folder finds the vault and the remembered key.
  controller.reset();
  VaultController& again = makeController(GORV_FFI_PATH);
  runTask(again.initialize());
  EXPECT_TRUE(again.status().initialized);
  // A remembered key does not open the vault by itself; the password is still required.
  EXPECT_FALSE(again.status().unlocked);
  EXPECT_EQ(again.savedSecretKey(), key);
}

TEST_F(RealCoreController, DemoWorkspaceImportsAndTools) {
  VaultController& c = account();
  runTask(c.seedDemoWorkspace());
  ASSERT_EQ(c.items().size(), 4);
  ASSERT_EQ(c.totpItems().size(), 1);
  EXPECT_EQ(c.totpItems()[0].title, "GitHub Enterprise");
  int bound = 0;
  QString payments;
  for (const auto& item : c.items()) {
    // Counts the items bound to the demo repository: three of the four seeded ones, so one stays
    // outside it.
    if (item.gitRepos.contains(QString::fromLatin1(kDemoRepoId))) ++bound;
    if (item.title == "Stripe Live Production") payments = item.itemId;
  }
  EXPECT_EQ(bound, 3);

  // A large refund reaches the approval rule's body limits.
  const json refund = runTask(
      c.testPolicy(payments, "POST", "api.stripe.com", "/v1/refunds", json{{"amount", 90000}, {"currency", "usd"}}));
  EXPECT_NE(refund.value("decision", ""), "allow") << refund.dump();
  const json read = runTask(c.testPolicy(payments, "GET", "api.stripe.com", "/v1/charges"));
  // The same item allows a plain read, so the refund above is held back because of the request,
  // not the item.
  EXPECT_EQ(read.value("decision", ""), "allow") << read.dump();

  const json env = runTask(c.importEnv("OPENAI_API_KEY=sk-test-abc123456789\nLOG_LEVEL=info\n", "dev",
                                       " github.com/brenso/other "));
  EXPECT_TRUE(env.contains("api_secrets")) << env.dump();
  EXPECT_GT(c.items().size(), 4);

  const QString generated = runTask(c.generatePassword("github.com", 20, true));
  EXPECT_EQ(generated.size(), 20);
  ASSERT_FALSE(c.generatorDrafts().isEmpty());
  EXPECT_EQ(c.generatorDrafts()[0].sourceDevice, "Mac");

  const auto strength = runTask(c.checkPasswordStrength(kPassword, QString("dev@example.com")));
  EXPECT_GE(strength.score, 3);

  const auto parsed = runTask(c.parseOtpAuth("otpauth://totp/Acme:me@acme.test?secret=JBFHX9CSUMMI2IFV&issuer=Acme"));
  ASSERT_EQ(parsed.size(), 1);
  EXPECT_EQ(runTask(c.addTotpEntries(parsed)), 1);
  // One entry came with the demo workspace and one was just added, which makes two.
  EXPECT_EQ(c.totpItems().size(), 2);
}

TEST_F(RealCoreController, BitwardenPreviewAndImport) {
  VaultController& c = account();
  const QString exported = QString::fromStdString(
      json{{"encrypted", false},
           {"folders", json::array()},
           {"items", json::array({json{{"type", 1},
                                       {"name", "GitHub"},
                                       {"login", {{"username", "me@example.com"},
                                                  {"password", "hunter2-but-longer"},
                                                  {"totp", "JBFHX9CSUMMI2IFV"},
                                                  {"uris", json::array({json{{"uri", "https://github.com"}}})}}}}})}}
          .dump());

  const BitwardenPreview preview = runTask(c.previewBitwarden(exported, ""));
  EXPECT_EQ(preview.totalItems, 1);
  EXPECT_EQ(preview.totpCount, 1);
  // The preview counts the entries but must not write them to the vault.
  EXPECT_TRUE(c.items().isEmpty());

  const BitwardenPreview imported = runTask(c.importBitwarden(exported, ""));
  EXPECT_EQ(imported.totalItems, 1);
  ASSERT_EQ(c.items().size(), 1);
  EXPECT_EQ(c.items()[0].title, "GitHub");
  // The single login carries a TOTP secret, so it yields one item and also one TOTP entry; the
  // toast below reports both numbers.
  EXPECT_EQ(c.totpItems().size(), 1);
  EXPECT_EQ(c.toast().value_or(""), "已从 Bitwarden 迁移 1 条凭证（含 1 条 2FA）");
  EXPECT_FALSE(c.busy());

  // A file that is no export fails the import and leaves the vault as it was.
  EXPECT_FALSE(failureOf(c.importBitwarden("not an export", "")).empty());
  // The busy flag has to be cleared on the failure path too, not just after a successful import.
  EXPECT_FALSE(c.busy());
  EXPECT_EQ(c.items().size(), 1);
}

TEST_F(RealCoreController, SharePackageRoundTrip) {
  VaultController& c = account();
  runTask(c.seedDemoWorkspace());

  const json package = runTask(c.exportShareInline(kDemoRepoId));
  // Both strings are needed to open the package, and the conversions below would throw on any
  // other JSON type, so the test stops here if one is missing.
  ASSERT_TRUE(package["sealed_b64"].is_string() && package["fragment_key"].is_string()) << package.dump();

  // The receiving side: another account in another folder.
  controller.reset();
  // HOME has to change before account() builds the next controller, or the receiver would open the
  // sender's vault.
  qputenv("HOME", appSupport.path().toLocal8Bit());
  VaultController& receiver = account();
  const json accepted = runTask(receiver.acceptShareInline(QString::fromStdString(package["sealed_b64"]),
                                                           QString::fromStdString(package["fragment_key"])));
  // The defaults differ, 0 and -1, so a count missing from both sides cannot pass as a match.
  EXPECT_EQ(accepted.value("imported_count", 0), package.value("count", -1)) << accepted.dump();
  // The receiver was never seeded, so its whole list must come from the package.
  EXPECT_EQ(static_cast<int>(receiver.items().size()), package.value("count", -1));
}

TEST_F(RealCoreController, PairingLinkRoundTrip) {
  VaultController& c = account();
  const auto link = runTask(c.buildSyncPairingUri(" https://relay.example "));
  ASSERT_TRUE(link.has_value());
  EXPECT_TRUE(link->startsWith("holdmeresync:")) << link->toStdString();
  const json back = runTask(c.parseSyncPairingUri(*link));
  EXPECT_EQ(back.value("relay_url", ""), "https://relay.example") << back.dump();
  EXPECT_EQ(back.value("email", ""), "dev@example.com");
  // The link carries the secret key itself, so it needs the same care as the key wherever it is
  // shown or logged.
  EXPECT_EQ(QString::fromStdString(back.value("secret_key", "")), *c.savedSecretKey());
  EXPECT_FALSE(failureOf(c.parseSyncPairingUri("https://not-a-pairing-link")).empty());
}

}  // namespace
}  // namespace gorv::app
