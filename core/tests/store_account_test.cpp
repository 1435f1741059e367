/*
 * Checks how a VaultStore creates, reports and resets its account, and how it wraps the keys of
 * its vaults. Tests start from a locked or unlocked copy of a seeded database, or from a new file
 * when no account may exist yet. They call the store, then compare its answers with rows read or
 * altered by SQL on the same store. Errors are compared by their full text, so rewording a message
 * in the store breaks tests here.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "common/bytes.h"
#include "crypto/aead.h"
#include "crypto/asymmetric.h"
#include "store/vault_store.h"
#include "store_test_util.h"

using namespace gorv;
using namespace gorv::records;
using namespace gorv::store;
using namespace gorv::store::testing;

namespace {

std::string text_of(const common::SecureBytes& b) { return std::string(common::view(b)); }

// Returns the first column of the first row. The checks are EXPECTs because gtest's ASSERT macros
// can't be used in a function that returns a value; a failure therefore doesn't stop the function,
// and the query must match a row.
std::vector<std::uint8_t> blob(VaultStore& s, const std::string& sql) {
  auto st = s.connection().prepare(sql);
  EXPECT_TRUE(st);
  EXPECT_TRUE(*st->step()) << sql;
  return *st->col_blob(0);
}

}  // namespace

TEST(AccountCreation, WritesOneAccountDeviceVaultAndAuditRow) {
  TempDir tmp;
  auto store = copy_of_seed(tmp);
  const auto& seed = seed_account();

  // The prefix takes 4 of the 35 characters, which leaves 31 for the rest of the key.
  EXPECT_EQ(seed.secret_key.size(), 35u);
  EXPECT_TRUE(seed.secret_key.starts_with("GR1-"));
  EXPECT_TRUE(*store.is_initialized());
  EXPECT_EQ(*store.account_email(), seed.email);  // trimmed and lower-cased, read while locked

  EXPECT_EQ(scalar(store, "SELECT COUNT(*) FROM accounts"), 1);
  // All conditions sit in one WHERE, so a count of 0 means that at least one of them failed,
  // without telling which.
  EXPECT_EQ(scalar(store, "SELECT COUNT(*) FROM accounts WHERE email = 'alice@example.com' AND relay_url IS NULL "
                          "AND keyset_version = 1 AND length(account_salt) = 32 AND created_at = updated_at"),
            1);
  EXPECT_EQ(scalar(store, "SELECT COUNT(*) FROM devices WHERE is_trusted = 1 AND is_current = 1 AND "
                          "device_name = 'test-device' AND platform = 'linux' AND length(sign_public_key) = 32 AND "
                          "length(enc_public_key) = 32 AND length(account_signature) = 64"),
            1);
  // The filtered count above would also be 1 with a second, wrong device in the table; the bare
  // count rules that out.
  EXPECT_EQ(scalar(store, "SELECT COUNT(*) FROM devices"), 1);
  EXPECT_EQ(scalar(store, "SELECT COUNT(*) FROM vaults"), 1);
  // The subquery requires the vault to carry exactly the account's created_at, so creation must
  // stamp both rows with one time value.
  EXPECT_EQ(scalar(store, "SELECT COUNT(*) FROM vaults WHERE vault_type = 'personal' AND dirty = 1 AND "
                          "server_revision = 0 AND share_role IS NULL AND source_account_id IS NULL AND "
                          "updated_at = (SELECT created_at FROM accounts)"),
            1);
  EXPECT_EQ(scalar(store, "SELECT COUNT(*) FROM audit_log WHERE seq = 1 AND actor = 'user' AND "
                          "event_type = 'account_init' AND status_code = 200 AND detail_json = '{}'"),
            1);
  EXPECT_EQ(scalar(store, "SELECT COUNT(*) FROM audit_log"), 1);
  EXPECT_EQ(*store.verify_audit_chain(), 1);
}

TEST(AccountCreation, LeavesTheStoreUnlockedWithThePersonalVaultOpen) {
  TempDir tmp;
  auto store = unlocked_copy_of_seed(tmp);
  const UnlockedState* state = store.unlocked_state();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->account_id, seed_account().account_id);
  EXPECT_EQ(state->email, seed_account().email);
  ASSERT_EQ(state->vaults.size(), 1u);
  // Both names refer into the store's unlocked state, so the store must not be locked or unlocked
  // again while they are in use.
  const auto& [vault_id, entry] = *state->vaults.begin();
  EXPECT_EQ(entry.vault_type, VaultType::Personal);
  EXPECT_EQ(*store.default_personal_vault_id(), vault_id);
  EXPECT_TRUE(state->index.empty());

  // The metadata opens with the vault key and the bare id as associated data.
  const auto meta = blob(store, "SELECT encrypted_meta FROM vaults");
  // The view borrows the bytes of the blob without copying them, so the blob has to outlive the
  // parsing.
  auto env = crypto::EncryptedEnvelope::from_json(std::string_view(reinterpret_cast<const char*>(meta.data()), meta.size()));
  ASSERT_TRUE(env);
  auto plain = crypto::decrypt_aead(entry.vault_key, *env, common::as_bytes(vault_id));
  ASSERT_TRUE(plain);
  // The comparison is on the exact text, so it also fixes the order of the keys and that unset
  // fields are written as null rather than left out.
  EXPECT_EQ(text_of(*plain), R"({"name":"Personal","icon":null,"color":null})");
}

// The second call uses another email than the seed's, so an overwritten account row would show in
// the last check even though the count stayed at 1.
TEST(AccountCreation, SecondCreationIsRefusedAndChangesNothing) {
  TempDir tmp;
  auto store = copy_of_seed(tmp);
  auto again = store.init_account("bob@example.com", "another password", "d", "p");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "account already initialized");
  EXPECT_FALSE(store.is_unlocked());
  EXPECT_EQ(scalar(store, "SELECT COUNT(*) FROM accounts"), 1);
  EXPECT_EQ(*store.account_email(), seed_account().email);
}

TEST(AccountCreation, RefusesBadInputBeforeWritingAnything) {
  TempDir tmp;
  auto store = open_store(tmp.file("v.db"));
  struct Case {
    const char* email;
    const char* password;
    const char* error;
  };
  // Each case has one wrong argument and one acceptable one, so the error can have only one cause.
  const Case cases[] = {
      {"alice@example.com", "", "master password cannot be empty"},
      {"not an address", "pw", "crypto error: invalid email address"},
  };
  for (const auto& c : cases) {
    auto r = store.init_account(c.email, c.password, "d", "p");
    ASSERT_FALSE(r) << c.email;
    EXPECT_EQ(r.error().to_string(), c.error);
  }
  EXPECT_FALSE(*store.is_initialized());
  EXPECT_EQ(store.account_email().error().to_string(), "account not found");
}

// RAISE(ABORT) undoes just the failing insert and leaves the earlier writes of an open transaction
// in place. The empty tables below therefore show that init_account itself rolls back. The trigger
// is TEMP, so it exists only on the connection that created it, which has to be the store's own.
TEST(AccountCreation, FailureAfterTheAccountRowLeavesNoAccountAndALockedStore) {
  TempDir tmp;
  auto store = open_store(tmp.file("v.db"));
  // Fail the last write of account creation: everything before it must go too.
  exec_sql(store, "CREATE TEMP TRIGGER no_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'forced'); END");
  auto r = store.init_account("alice@example.com", "pw", "d", "p");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "database error: forced");
  EXPECT_FALSE(store.is_unlocked());
  for (const char* t : {"accounts", "devices", "vaults", "audit_log"})
    EXPECT_EQ(scalar(store, std::string("SELECT COUNT(*) FROM ") + t), 0) << t;

  // And a retry is not told that the account exists.
  exec_sql(store, "DROP TRIGGER no_audit");
  auto retry = store.init_account("alice@example.com", "pw", "d", "p");
  ASSERT_TRUE(retry) << retry.error().to_string();
  EXPECT_TRUE(store.is_unlocked());
}

TEST(AccountCreation, ResetEmptiesTheVaultAndAllowsANewAccount) {
  TempDir tmp;
  auto store = unlocked_copy_of_seed(tmp);
  ASSERT_TRUE(store.reset_local_vault());
  EXPECT_FALSE(store.is_unlocked());
  EXPECT_FALSE(*store.is_initialized());
  // With no account left, the answer is still that the vault is locked: the lock state is checked
  // before any vault is looked up.
  EXPECT_EQ(store.default_personal_vault_id().error().to_string(), "vault is locked");
  auto again = store.init_account("carol@example.com", "pw", "d", "p");
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(*store.account_email(), "carol@example.com");
}

TEST(AccountPresence, IsKeptButFollowsEveryChangeOfTheAccount) {
  TempDir tmp;
  auto store = copy_of_seed(tmp);
  using Presence = std::pair<bool, std::optional<std::string>>;
  // The fallback pair equals the answer expected after a reset, so a failed call could pass that
  // comparison; the EXPECT_TRUE records the failure separately.
  auto presence = [&]() -> Presence {
    auto p = store.account_presence();
    EXPECT_TRUE(p.has_value());
    return p ? Presence{p->initialized, p->email} : Presence{};
  };
  const Presence seeded{true, seed_account().email};
  EXPECT_EQ(presence(), seeded);
  EXPECT_EQ(presence(), seeded);  // now from what the store kept

  ASSERT_TRUE(store.reset_local_vault());
  // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_EQ(presence(), (Presence{false, std::nullopt}));
  ASSERT_TRUE(store.init_account("carol@example.com", "pw", "d", "p"));
  EXPECT_EQ(presence(), (Presence{true, "carol@example.com"}));
  store.lock();
  // Presence describes the stored account and not the unlocked state, so locking must leave it
  // unchanged.
  EXPECT_EQ(presence(), (Presence{true, "carol@example.com"}));
}

TEST(Vaults, TeamKeysAreSealedBoxesAndOthersEnvelopes) {
  TempDir tmp;
  auto store = unlocked_copy_of_seed(tmp);
  auto team = store.create_vault("Team", VaultType::Team, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(team) << team.error().to_string();
  auto shared = store.create_vault("From Bob", VaultType::SharedIn, std::string("bob-account"), ShareRole::NoRevealUi,
                                   1900000000);
  ASSERT_TRUE(shared) << shared.error().to_string();
  // This reference points into the unlocked state, which the unlock at the end may replace, so it
  // is used only before that.
  const auto& keyset = store.unlocked_state()->keyset;

  const auto team_key = blob(store, "SELECT wrapped_vault_key FROM vaults WHERE vault_id = '" + *team + "'");
  EXPECT_EQ(team_key.size(), 104u);
  // A team key opens with the account's secret encryption key, whereas the shared vault's key
  // below opens with the master vault key.
  auto opened = crypto::open_from_sender(keyset.account_enc_sk, team_key, VaultStore::vault_key_aad(*team));
  ASSERT_TRUE(opened);
  EXPECT_TRUE(std::equal(opened->begin(), opened->end(), store.unlocked_state()->vaults.at(*team).vault_key.data()));

  const auto shared_key = blob(store, "SELECT wrapped_vault_key FROM vaults WHERE vault_id = '" + *shared + "'");
  auto env = crypto::EncryptedEnvelope::from_json(
      std::string_view(reinterpret_cast<const char*>(shared_key.data()), shared_key.size()));
  ASSERT_TRUE(env);
  EXPECT_TRUE(crypto::decrypt_aead(keyset.master_vault_key, *env, VaultStore::vault_key_aad(*shared)));
  // Same key and same envelope, only the vault id in the associated data differs. The refusal
  // shows that a wrapped key copied to another vault's row would not open.
  EXPECT_FALSE(crypto::decrypt_aead(keyset.master_vault_key, *env, VaultStore::vault_key_aad(*team)));
  EXPECT_EQ(scalar(store, "SELECT COUNT(*) FROM vaults WHERE share_role = 'no_reveal_ui' AND "
                          "source_account_id = 'bob-account' AND expires_at = 1900000000 AND vault_type = 'shared_in'"),
            1);

  // Both open again on the next unlock.
  ASSERT_TRUE(store.unlock(seed_account().password, seed_secret_key()));
  // The seed's personal vault plus the two created here.
  EXPECT_EQ(store.unlocked_state()->vaults.size(), 3u);
  EXPECT_EQ(store.unlocked_state()->vaults.at(*shared).expires_at, 1900000000);
}

TEST(Vaults, KeyAadIsLabelThenBareId) {
  const std::string id = "01900000-0000-7000-8000-000000000000";
  const auto aad = VaultStore::vault_key_aad(id);
  // 11 bytes of label followed by the 36 characters of the id make 47.
  ASSERT_EQ(aad.size(), 47u);
  EXPECT_EQ(std::string(aad.end() - 36, aad.end()), id);
}

TEST(Vaults, LockedStoreAndMissingPersonalVault) {
  TempDir tmp;
  auto store = copy_of_seed(tmp);
  EXPECT_EQ(store.create_vault("x", VaultType::Team, {}, {}, {}).error().to_string(), "vault is locked");
  EXPECT_EQ(store.default_personal_vault_id().error().to_string(), "vault is locked");

  // Retyping the only vault removes the personal one without touching its key. A shared_in vault
  // keeps its key in an envelope too, so the unlock still succeeds; the type team would call for a
  // sealed box.
  exec_sql(store, "UPDATE vaults SET vault_type = 'shared_in'");
  ASSERT_TRUE(store.unlock(seed_account().password, seed_secret_key()));
  EXPECT_EQ(store.default_personal_vault_id().error().to_string(), "item or vault not found: personal vault");
}
