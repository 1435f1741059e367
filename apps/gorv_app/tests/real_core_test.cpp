// The bridge against the real core library: create an account, lock, unlock
// again, all from the app's side of the C interface.

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "ffi/gorv_bridge.h"
#include "models/vault_models.h"
#include "state/relay_http.h"
#include "support/async.h"

namespace gorv::app {
namespace {

using test::failureOf;
using test::runTask;

TEST(RealCore, InitLockUnlockRoundTrip) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QString dbPath = home.path() + QStringLiteral("/.holdmere/holdmere.db");
  FfiGorvBackend backend(dbPath, std::string(GORV_FFI_PATH));

  const auto fresh = VaultStatus::fromJson(runTask(backend.call("status")));
  EXPECT_FALSE(fresh.initialized);
  EXPECT_FALSE(fresh.unlocked);
  EXPECT_EQ(fresh.dbPath, dbPath);

  const std::string password = "Quiet-Harbor-Lantern-42!";
  const auto created = runTask(backend.call(
      "init_account",
      {{"email", "dev@example.com"}, {"master_password", password}, {"device_name", "Mac"}, {"platform", "macos"}}));
  ASSERT_TRUE(created.contains("secret_key") && created["secret_key"].is_string()) << created.dump();
  const std::string secretKey = created["secret_key"].get<std::string>();
  EXPECT_TRUE(secretKey.starts_with("GR1-")) << secretKey;

  EXPECT_EQ(runTask(backend.call("lock")), (nlohmann::json{{"locked", true}}));
  const auto locked = VaultStatus::fromJson(runTask(backend.call("status")));
  EXPECT_TRUE(locked.initialized);
  EXPECT_FALSE(locked.unlocked);

  // The core's own text comes through unchanged for a refused unlock.
  const std::string refused = failureOf(
      backend.call("unlock", {{"master_password", password + "x"}, {"secret_key", secretKey}}));
  EXPECT_EQ(refused, "crypto error: AEAD authentication failed (tampered ciphertext or AAD mismatch)");
  EXPECT_EQ(failureOf(backend.call("unlock", {{"secret_key", secretKey}})),
            "missing string argument `master_password`");

  const auto unlocked =
      runTask(backend.call("unlock", {{"master_password", password}, {"secret_key", "  " + secretKey + " "}}));
  EXPECT_EQ(unlocked.value("unlocked", false), true);
  const auto status = VaultStatus::fromJson(runTask(backend.call("status")));
  EXPECT_TRUE(status.unlocked);
  EXPECT_EQ(status.email.value_or(""), "dev@example.com");

  backend.close();
  EXPECT_EQ(failureOf(backend.call("status")), kHandleClosedMessage);
}

TEST(RealCore, OpenFailureNamesThePath) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  // A regular file where the data folder should be: the store cannot open.
  QFile blocker(home.path() + QStringLiteral("/blocked"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const QString dbPath = home.path() + QStringLiteral("/blocked/holdmere.db");
  try {
    FfiGorvBackend backend(dbPath, std::string(GORV_FFI_PATH));
    FAIL() << "opening under a file must fail";
  } catch (const GorvFfiException& e) {
    EXPECT_EQ(e.message(), QStringLiteral("无法打开本地加密库: ") + dbPath);
  }
}

// The app cleans a relay address itself where the core may not be loaded (the
// unlock screen's relay probe); its rule must be the core's, on one table.
TEST(RealCore, RelayAddressCleaningMatchesTheCore) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  FfiGorvBackend backend(home.path() + QStringLiteral("/.holdmere/holdmere.db"), std::string(GORV_FFI_PATH));
  const char* const cases[] = {
      "  https://relay.example.com///  ", "https://relay.example.com/sync/", "   ", "///",
      "https://r.example /", "\u3000https://r.example/\u3000", "\t\nhttps://r.example/\r\n", "\u00a0https://r.example\u00a0",
      "https://r.example/?q=/", "http://127.0.0.1:4789",
  };
  for (const char* input : cases) {
    const auto stored = runTask(backend.call("sync_set_relay", {{"relay_url", input}}));
    EXPECT_EQ(relay::cleanRelayUrl(QString::fromUtf8(input)).toStdString(), stored.value("relay_url", "?")) << input;
  }
}

}  // namespace
}  // namespace gorv::app
