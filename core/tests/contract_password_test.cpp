// The master-password change commands through the built shared library.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "crypto/secret_key.h"
#include "support/ffi_client.h"

using gorv::testing::FfiSession;
using gorv::testing::TempDir;
using gorv::testing::ffi_api;
using nlohmann::json;

namespace {

constexpr const char* kEmail = "rotate.person@example.com";
constexpr const char* kFirst = "violet-harbor-quantum-7-lantern";
constexpr const char* kSecond = "amber-canyon-falcon-9-meridian";
constexpr const char* kThird = "copper-glacier-orbit-3-willow";
constexpr const char* kFourth = "saffron-tundra-beacon-5-quiver";
// What a wrong master password looks like from outside: the keys derived from it fail to open the
// encrypted data, so there is no separate "wrong password" message. Unlock, prepare and the
// one-step change all answer with it.
constexpr const char* kWrongAead = "crypto error: AEAD authentication failed (tampered ciphertext or AAD mismatch)";

// Mind the order: current password, new password, key. All three are strings, so a swap would
// compile.
json change(const std::string& current, const std::string& next, const std::string& key) {
  return {{"current_password", current}, {"new_password", next}, {"secret_key", key}};
}

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

// Fixes the order of the checks for both commands: presence of the arguments in turn, then the
// key's format, then the strength of the new password, and the store last.
TEST(PasswordCommands, ArgumentsAreCheckedBeforeTheStore) {
  TempDir dir;
  FfiSession vault(ffi_api(), (dir.path() / "holdmere.db").string());
  for (const char* cmd : {"prepare_password_change", "change_master_password"}) {
    EXPECT_EQ(vault.error(cmd, json::object()), "missing string argument `current_password`");
    EXPECT_EQ(vault.error(cmd, {{"current_password", kFirst}, {"new_password", 1}}),
              "missing string argument `new_password`");
    EXPECT_EQ(vault.error(cmd, {{"current_password", kFirst}, {"new_password", kSecond}}),
              "missing string argument `secret_key`");
    // A bad key is reported before a weak password, a weak one before the store.
    EXPECT_EQ(vault.error(cmd, change(kFirst, "abc", "GR1-nope")), "invalid secret key format or checksum");
  }
  // Without an account, a well-formed request reaches the store, which is locked.
  const std::string key = gorv::crypto::SecretKey::generate().to_formatted_string();
  // The generated key belongs to no account. It only has to pass the format and checksum test so
  // that the later checks are reached.
  for (const char* cmd : {"prepare_password_change", "change_master_password"}) {
    EXPECT_TRUE(starts_with(vault.error(cmd, change(kFirst, "abc", key)), "weak password: "));
    EXPECT_EQ(vault.error(cmd, change(kFirst, kSecond, key)), "vault is locked");
  }
  EXPECT_EQ(vault.error("commit_password_change"), "vault is locked");
  // Cancelling needs neither an unlocked vault nor a pending change.
  EXPECT_EQ(vault.ok("cancel_password_change"), (json{{"cancelled", true}}));
}

namespace {

// Whichever one is current, three others remain, enough for the two distinct alternatives the
// tests ask for.
const std::string kPasswords[] = {kFirst, kSecond, kThird, kFourth};

// One account per program: every change derives keys twice with the full
// memory-hard settings. The cases share it and do not depend on each other's
// order: each reads the password and keyset version it finds.
class Rotation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    vault_ = std::make_unique<FfiSession>(ffi_api(), (dir_->path() / "holdmere.db").string());
    // The key is issued once, at creation. It is kept because every later change and unlock needs
    // it, and changing the password does not replace it.
    key_ = vault_->ok("init_account", {{"email", kEmail}, {"master_password", kFirst}}).value("secret_key", "");
    // This item is the witness that stored data can still be read after the password has changed.
    item_ = vault_->ok("put_item", {{"payload", {{"kind", "secure_note"}, {"title", "kept"}, {"markdown", "m"}}}})
                .value("item_id", "");
    current_ = kFirst;
  }
  static void TearDownTestSuite() {
    // The session must close before the directory that holds its database is removed.
    vault_.reset();
    dir_.reset();
  }

  static FfiSession& vault() { return *vault_; }
  // The n-th of the test passwords that is not the current one.
  static std::string other(int n) {
    for (const auto& p : kPasswords) {
      // n drops only on passwords that differ from the current one. With kSecond current, other(0)
      // is kFirst and other(1) is kThird. The answer shifts once current_ changes, so save the
      // value in a variable before updating current_.
      if (p != current_ && n-- == 0) return p;
    }
    return {};
  }
  static std::uint64_t keyset_version() { return vault().ok("sync_export")["bundle"].value("keyset_version", 0u); }
  // For attempts that are expected to fail; a successful unlock goes through ok() instead.
  static std::string unlock_error(const std::string& password) {
    return vault().error("unlock", {{"master_password", password}, {"secret_key", key_}});
  }

  static inline std::unique_ptr<TempDir> dir_;
  static inline std::unique_ptr<FfiSession> vault_;
  static inline std::string key_;
  static inline std::string item_;
  static inline std::string current_;
};

}  // namespace

TEST_F(Rotation, PrepareThenCommitWritesTheLatestPreparedPassword) {
  const std::uint64_t version = keyset_version();
  const std::string old_token = vault().ok("sync_export").value("auth_token_b64", "");
  // Preparing returns the next version together with the old and new tokens, but the stored
  // password stays in force until commit.
  const json first = vault().ok("prepare_password_change", change(current_, other(0), key_));
  EXPECT_EQ(first["keyset_version"], version + 1);
  EXPECT_EQ(first["email"], kEmail);
  EXPECT_EQ(first["bundle"]["keyset_version"], version + 1);
  EXPECT_EQ(first["old_auth_token_b64"], old_token);
  EXPECT_NE(first["new_auth_token_b64"], old_token);

  // Refused requests leave the pending change alone; the strength rules
  // speak before the store's own checks.
  EXPECT_TRUE(starts_with(vault().error("prepare_password_change", change(current_, "", key_)), "weak password: "));
  // Refused on strength alone, as is the empty password above. The next two requests pass that
  // check and fail later: one repeats the current password, the other gives a wrong current one.
  EXPECT_TRUE(starts_with(vault().error("prepare_password_change", change(current_, "short", key_)), "weak password: "));
  EXPECT_EQ(vault().error("prepare_password_change", change(current_, current_, key_)), "新主密码不能与当前主密码相同");
  EXPECT_EQ(vault().error("prepare_password_change", change(other(0), other(1), key_)), kWrongAead);

  const std::string old_password = current_;
  // Same value as the first prepared password, which the next prepare replaces. It must not open
  // the vault afterwards.
  const std::string rejected = other(0);
  const std::string chosen = other(1);
  const json second = vault().ok("prepare_password_change", change(current_, chosen, key_));
  EXPECT_NE(second["new_auth_token_b64"], first["new_auth_token_b64"]);
  // Commit answers exactly what the last prepare answered, so nothing is derived anew in between
  // and a caller may rely on the tokens it already holds.
  EXPECT_EQ(vault().ok("commit_password_change"), second);
  // Update this as soon as the commit succeeds: the other tests of the suite read it to know which
  // password is valid.
  current_ = chosen;
  // A commit uses up the pending change, so it cannot be applied twice.
  EXPECT_EQ(vault().error("commit_password_change"), "no pending password change");
  EXPECT_EQ(vault().ok("sync_export")["auth_token_b64"], second["new_auth_token_b64"]);
  EXPECT_EQ(vault().ok("sync_export")["bundle"], second["bundle"]);

  // Locking forces the next unlock to derive from the password again, which shows what was really
  // stored.
  vault().ok("lock");
  EXPECT_EQ(unlock_error(old_password), kWrongAead);
  EXPECT_EQ(unlock_error(rejected), kWrongAead);
  vault().ok("unlock", {{"master_password", current_}, {"secret_key", key_}});
  EXPECT_EQ(vault().ok("get_item", {{"item_id", item_}})["payload"]["title"], "kept");

  const json audit = vault().ok("list_audit", {{"limit", 5}});
  bool recorded = false;
  // Searches the recent rows instead of expecting a fixed position, since other events may have
  // been logged after the change.
  for (const auto& e : audit["entries"]) recorded |= e.value("event_type", "") == "master_password_changed";
  EXPECT_TRUE(recorded);
}

TEST_F(Rotation, CancelAndLockEndAPendingChange) {
  vault().ok("prepare_password_change", change(current_, other(0), key_));
  EXPECT_EQ(vault().ok("cancel_password_change"), (json{{"cancelled", true}}));
  // Cancelling again with nothing pending gives the same answer, so callers need not track the
  // state.
  EXPECT_EQ(vault().ok("cancel_password_change"), (json{{"cancelled", true}}));
  EXPECT_EQ(vault().error("commit_password_change"), "no pending password change");

  vault().ok("prepare_password_change", change(current_, other(0), key_));
  vault().ok("lock");
  // While locked, the lock is reported first, so this line alone does not show that the change is
  // gone. The same commit after the unlock below does.
  EXPECT_EQ(vault().error("commit_password_change"), "vault is locked");
  // The old password still opens the vault, since neither prepared change was committed; current_
  // therefore stays as it was.
  vault().ok("unlock", {{"master_password", current_}, {"secret_key", key_}});
  EXPECT_EQ(vault().error("commit_password_change"), "no pending password change");
}

TEST_F(Rotation, ChangeInOneStep) {
  const std::uint64_t version = keyset_version();
  // A wrong current password fails as it does for prepare. The version check below also shows that
  // this attempt did not raise the version.
  EXPECT_EQ(vault().error("change_master_password", change(other(0), other(1), key_)), kWrongAead);
  const std::string old_password = current_;
  // Taken before current_ is updated, because other(0) would name a different password afterwards.
  const std::string next = other(0);
  const json changed = vault().ok("change_master_password", change(current_, next, key_));
  current_ = next;
  // One step counts as one change: the version rises by exactly 1, as with prepare and commit.
  EXPECT_EQ(changed["keyset_version"], version + 1);
  // The one-step form leaves nothing pending behind it.
  EXPECT_EQ(vault().error("commit_password_change"), "no pending password change");
  // The export already carries the new token, with no separate commit.
  EXPECT_EQ(vault().ok("sync_export")["auth_token_b64"], changed["new_auth_token_b64"]);

  vault().ok("lock");
  EXPECT_EQ(unlock_error(old_password), kWrongAead);
  vault().ok("unlock", {{"master_password", current_}, {"secret_key", key_}});
  // Reading the item created before any change shows that the data survives under the new
  // password.
  EXPECT_EQ(vault().ok("get_item", {{"item_id", item_}})["payload"]["title"], "kept");
}
