// The two-phase master-password change on a copy of the seed account.
#include <gtest/gtest.h>

#include <limits>

#include <sodium.h>

#include "common/base64.h"
#include "crypto/aead.h"
#include "crypto/asymmetric.h"
#include "crypto/kdf.h"
#include "store/vault_store.h"
#include "store_test_util.h"

using namespace gorv;
using namespace gorv::records;
using namespace gorv::store;
using namespace gorv::store::testing;

namespace {

const std::string kNew = "a whole new master password";

// Each test gets its own unlocked copy of the seed account, so a password changed in one test has
// no effect on the next.
class PasswordChange : public ::testing::Test {
 protected:
  TempDir tmp;
  VaultStore store = unlocked_copy_of_seed(tmp);
  const std::string& old_password = seed_account().password;

  // Passes the same secret key every time, so the tests vary only the two passwords.
  StoreResult<ChangePasswordResult> prepare(const std::string& current, const std::string& next) {
    return store.prepare_master_password_change(current, next, seed_secret_key());
  }
  // A column name cannot be bound, so it is joined in; callers pass literals. The query has no
  // condition and reads the first account row.
  std::string account_text(const std::string& column) {
    auto st = store.connection().prepare("SELECT " + column + " FROM accounts");
    EXPECT_TRUE(*st->step());
    return *st->col_text(0);
  }
  // Encodes the raw column in base64 so that it can be compared directly with the bundle's text
  // fields.
  std::string account_blob_b64(const std::string& column) {
    auto st = store.connection().prepare("SELECT " + column + " FROM accounts");
    EXPECT_TRUE(*st->step());
    return common::b64_encode(*st->col_blob(0));
  }
};

}  // namespace

TEST_F(PasswordChange, RoundKeepsItemsAndDraftsAndSwapsThePassword) {
  const auto personal = *store.default_personal_vault_id();
  // The item and the draft are stored under the old password. Reading them back at the end shows
  // that the change of password did not cut them off.
  const auto item = *store.put_item(personal, std::nullopt, make_login("GitHub"));
  ASSERT_TRUE(store.save_generator_draft("example.com", "Zq9!generated", "test-device"));
  // Taken before the prepare, as the reference for the old salt and the old token.
  const auto before = *store.export_sync_state(false);
  const auto old_salt = before.bundle.account_salt_b64;

  auto prepared = prepare(old_password, kNew);
  ASSERT_TRUE(prepared) << prepared.error().to_string();
  EXPECT_TRUE(store.has_pending_password_change());
  // Nothing is written before the commit.
  EXPECT_EQ(account_blob_b64("account_salt"), old_salt);

  EXPECT_EQ(prepared->account_id, seed_account().account_id);
  EXPECT_EQ(prepared->email, seed_account().email);
  EXPECT_EQ(prepared->keyset_version, 2u);
  EXPECT_EQ(prepared->old_auth_token_b64, before.auth_token_b64);
  EXPECT_NE(prepared->new_auth_token_b64, before.auth_token_b64);
  // Padded base64 writes four characters for every three bytes begun, so 32 bytes need eleven
  // groups, or 44 characters.
  EXPECT_EQ(prepared->new_auth_token_b64.size(), 44u);
  EXPECT_NE(prepared->bundle.account_salt_b64, old_salt);
  EXPECT_EQ(prepared->bundle.keyset_version, 2u);
  EXPECT_EQ(prepared->bundle.kdf_params_json, crypto::KdfParams::default_params().to_json());

  // The pending change keeps its own copy of the tokens: the caller wipes the
  // reply it was handed, and the commit still answers them.
  const ChangePasswordResult expected = *prepared;
  sodium_memzero(prepared->old_auth_token_b64.data(), prepared->old_auth_token_b64.size());
  sodium_memzero(prepared->new_auth_token_b64.data(), prepared->new_auth_token_b64.size());
  auto committed = store.commit_master_password_change();
  ASSERT_TRUE(committed) << committed.error().to_string();
  EXPECT_EQ(*committed, expected);
  EXPECT_FALSE(store.has_pending_password_change());
  // The tokens in prepared are zeros by now, so the copy is put back for the comparisons below.
  prepared = expected;

  // The row is exactly the bundle, and the export reports the new token.
  const auto after = *store.export_sync_state(false);
  EXPECT_EQ(after.bundle, prepared->bundle);
  EXPECT_EQ(after.auth_token_b64, prepared->new_auth_token_b64);
  EXPECT_EQ(account_blob_b64("account_salt"), prepared->bundle.account_salt_b64);
  auto audit = *store.list_audit_entries(1);
  EXPECT_EQ(audit[0].event_type, "master_password_changed");
  EXPECT_EQ(audit[0].detail_json, R"({"keyset_version":2})");

  // Read before the lock, this shows that the state already unlocked stays usable after the
  // commit. The same read after the new unlock shows that the rewritten row opens the same keys.
  EXPECT_EQ(store.get_item(item)->title(), "GitHub");
  store.lock();
  // A wrong password is not recognised as such: it derives another key, and the failure appears
  // when the stored data does not authenticate.
  auto with_old = store.unlock(old_password, seed_secret_key());
  ASSERT_FALSE(with_old);
  EXPECT_EQ(with_old.error().to_string(),
            "crypto error: AEAD authentication failed (tampered ciphertext or AAD mismatch)");
  ASSERT_TRUE(store.unlock(kNew, seed_secret_key()));
  EXPECT_EQ(store.get_item(item)->title(), "GitHub");
  auto drafts = store.list_generator_drafts(10);
  ASSERT_TRUE(drafts) << drafts.error().to_string();
  ASSERT_EQ(drafts->size(), 1u);
  EXPECT_EQ((*drafts)[0].generated_password, "Zq9!generated");
}

TEST_F(PasswordChange, RefusalsLeaveAnEarlierPendingChangeInPlace) {
  auto first = prepare(old_password, kNew);
  ASSERT_TRUE(first) << first.error().to_string();

  struct Case {
    std::string current, next, error;
  };
  // The second case has two equal, empty passwords and must report the empty one, so that check
  // comes before the comparison. The last case passes both and fails only when the current
  // password is tried.
  const std::vector<Case> cases = {
      {old_password, "", "新主密码不能为空"},
      {"", "", "新主密码不能为空"},
      {old_password, old_password, "新主密码不能与当前主密码相同"},
      {"wrong password", kNew, "crypto error: AEAD authentication failed (tampered ciphertext or AAD mismatch)"},
  };
  for (const auto& c : cases) {
    auto r = prepare(c.current, c.next);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().to_string(), c.error);
    EXPECT_TRUE(store.has_pending_password_change()) << c.error;
  }
  auto committed = store.commit_master_password_change();
  ASSERT_TRUE(committed);
  // Equality with the first reply shows that no refused call replaced or altered the pending
  // change.
  EXPECT_EQ(*committed, *first);
}

TEST_F(PasswordChange, PendingChangeEndsWithCommitCancelAndLock) {
  store.cancel_master_password_change();  // nothing pending: nothing happens
  EXPECT_FALSE(store.has_pending_password_change());

  ASSERT_TRUE(prepare(old_password, kNew));
  store.cancel_master_password_change();
  auto none = store.commit_master_password_change();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "no pending password change");

  ASSERT_TRUE(prepare(old_password, kNew));
  // Locking discards the pending change for good. The commit first reports the lock, and after the
  // next unlock it finds nothing to commit.
  store.lock();
  auto locked = store.commit_master_password_change();
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().to_string(), "vault is locked");
  // The old password still works because neither the prepare nor the lock has written anything to
  // the account row.
  ASSERT_TRUE(store.unlock(old_password, seed_secret_key()));
  auto after_lock = store.commit_master_password_change();
  ASSERT_FALSE(after_lock);
  EXPECT_EQ(after_lock.error().to_string(), "no pending password change");
}

TEST_F(PasswordChange, SecondPrepareWinsAndCommitTwiceFails) {
  // This change is never committed; the next prepare takes its place without a cancel in between.
  ASSERT_TRUE(prepare(old_password, "first new password"));
  auto second = prepare(old_password, kNew);
  ASSERT_TRUE(second);
  auto committed = store.commit_master_password_change();
  ASSERT_TRUE(committed);
  EXPECT_EQ(*committed, *second);
  // The salt in the row is the one from the second reply, which tells the two prepared changes
  // apart in the table itself.
  EXPECT_EQ(account_blob_b64("account_salt"), second->bundle.account_salt_b64);
  auto again = store.commit_master_password_change();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "no pending password change");
  store.lock();
  EXPECT_TRUE(store.unlock(kNew, seed_secret_key()));
}

TEST_F(PasswordChange, StrongerStoredSettingsAndTheTopVersionAreKept) {
  // Re-wrap the account under settings above the defaults in one field and
  // below them in another, at the highest keyset version.
  crypto::KdfParams stored{std::string(crypto::KdfParams::kAlg), 131072, 3, 2};
  {
    const auto* state = store.unlocked_state();
    // The keyset is cloned so that the new version number goes into the row alone and the unlocked
    // state stays as it was.
    auto keyset = state->keyset.clone();
    // One more than 4294967295 would wrap to 0 in 32 bits, so the change has to keep this version
    // instead of raising it.
    keyset.keyset_version = std::numeric_limits<std::uint32_t>::max();
    auto st = store.connection().prepare("SELECT account_salt FROM accounts");
    ASSERT_TRUE(*st->step());
    const auto salt_bytes = *st->col_blob(0);
    // The fixed-size view takes 32 bytes from the pointer without a check, so the stored salt must
    // be at least that long.
    const crypto::SecretBytes32 salt(std::span<const std::uint8_t, 32>(salt_bytes.data(), 32));
    // Password, secret key and salt are the current ones; only the settings differ. That alone
    // gives another key, so the keyset has to be wrapped again.
    auto keys = crypto::derive_account_keys(old_password, seed_secret_key(), seed_account().email, salt, stored);
    ASSERT_TRUE(keys);
    auto wrapped = crypto::wrap_keyset(keys->auk, keyset, state->account_id, stored, seed_account().email);
    ASSERT_TRUE(wrapped);
    // The three columns belong together: the settings lead to the key that opens the keyset, so
    // changing one without the others would leave a row that no longer opens.
    auto up = store.connection().prepare(
        "UPDATE accounts SET kdf_params_json = ?1, keyset_version = ?2, encrypted_keyset = ?3");
    up->bind(1, stored.to_json())
        .bind(2, static_cast<std::int64_t>(keyset.keyset_version))
        .bind_blob(3, common::as_bytes(wrapped->to_json()));
    ASSERT_TRUE(up->run());
  }

  // One call covers both phases, as the row holds the result without a separate commit. The
  // settings and version it keeps are those just written to the table, not those from the time of
  // the unlock.
  auto changed = store.change_master_password(old_password, kNew, seed_secret_key());
  ASSERT_TRUE(changed) << changed.error().to_string();
  // Each number is the larger of the stored and the default one: 131072 stays as stored, while the
  // last field rises from 2 to the default 4.
  const crypto::KdfParams expected{std::string(crypto::KdfParams::kAlg), 131072, 3, 4};
  EXPECT_EQ(changed->bundle.kdf_params_json, expected.to_json());
  EXPECT_EQ(account_text("kdf_params_json"), expected.to_json());
  EXPECT_EQ(changed->keyset_version, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(scalar(store, "SELECT keyset_version FROM accounts"), std::numeric_limits<std::uint32_t>::max());
  // The version is written as an unsigned number; read as signed 32 bits it would appear as -1.
  EXPECT_EQ(store.list_audit_entries(1)->at(0).detail_json, R"({"keyset_version":4294967295})");
}

TEST(PasswordChangeLocked, PrepareNeedsTheUnlockedState) {
  TempDir tmp;
  auto store = copy_of_seed(tmp);
  // "a" is not the account's password, yet the error names the lock, so the locked state is
  // checked before any password is tried.
  auto r = store.prepare_master_password_change("a", "b", seed_secret_key());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "vault is locked");
}
