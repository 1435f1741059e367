/*
 * Exercises unlocking and locking of a VaultStore, mostly on temporary copies of one seed
 * account's file. Several tests damage or add rows through the store's own connection and then
 * unlock again without locking first. That shows both what a new unlock takes from the file and
 * what a failed one leaves in memory. Failures are told apart by their error text, so a reworded
 * message breaks these tests.
 */
#include <gtest/gtest.h>

#include "store/vault_store.h"
#include "store_test_util.h"

using namespace gorv;
using namespace gorv::records;
using namespace gorv::store;
using namespace gorv::store::testing;

namespace {

// A wrong password, a wrong secret key, zeroed ciphertext and a changed revision all end in this
// one text, so it does not tell which input was at fault.
const char* kAeadFailed = "crypto error: AEAD authentication failed (tampered ciphertext or AAD mismatch)";

}  // namespace

// The secret key passed here is a well-formed one from the seed account, so the missing account is
// what the error reports.
TEST(Unlock, EmptyFileHasNoAccount) {
  TempDir tmp;
  auto store = open_store(tmp.file("v.db"));
  auto r = store.unlock("pw", seed_secret_key());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "account not found");
  EXPECT_FALSE(store.is_unlocked());
}

TEST(Unlock, WrongCredentialsLeaveTheStoreLocked) {
  TempDir tmp;
  auto store = copy_of_seed(tmp);
  auto wrong_pw = store.unlock("wrong password", seed_secret_key());
  ASSERT_FALSE(wrong_pw);
  EXPECT_EQ(wrong_pw.error().to_string(), kAeadFailed);
  EXPECT_FALSE(store.is_unlocked());

  // A key of the right length that differs from the seed's. It fails at decryption, just as the
  // wrong password does, and not while the key is being built.
  std::array<std::uint8_t, 16> other{};
  other[0] = 1;
  auto wrong_key = store.unlock(seed_account().password, crypto::SecretKey(other));
  ASSERT_FALSE(wrong_key);
  EXPECT_EQ(wrong_key.error().to_string(), kAeadFailed);
  EXPECT_FALSE(store.is_unlocked());

  // The same store object must still open after two failures, so a failed attempt may leave
  // nothing behind that blocks the right credentials.
  ASSERT_TRUE(store.unlock(seed_account().password, seed_secret_key()));
  EXPECT_TRUE(store.is_unlocked());
  EXPECT_EQ(store.unlocked_state()->email, seed_account().email);
}

TEST(Unlock, ASecondUnlockReflectsRowsWrittenMeanwhile) {
  TempDir tmp;
  auto store = unlocked_copy_of_seed(tmp);
  const auto vault = *store.default_personal_vault_id();
  const auto kept = *store.put_item(vault, std::nullopt, make_note("kept"));
  const auto gone = *store.put_item(vault, std::nullopt, make_note("gone"));
  // Passing an existing id replaces that item under the same id, which moves its revision from 1
  // to 2.
  ASSERT_TRUE(store.put_item(vault, kept, make_note("kept v2")));
  ASSERT_TRUE(store.delete_item(gone));

  // The store is still unlocked here. Unlocking again must give the current rows: "gone" is left
  // out and "kept" appears once, at its newer revision.
  ASSERT_TRUE(store.unlock(seed_account().password, seed_secret_key()));
  const auto& index = store.unlocked_state()->index;
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index.at(kept).revision, 2u);
  EXPECT_EQ(index.at(kept).payload.title(), "kept v2");
  EXPECT_EQ(index.at(kept).vault_type, VaultType::Personal);
}

TEST(Unlock, DamagedRowsFailOnlyWhenLive) {
  TempDir tmp;
  auto store = unlocked_copy_of_seed(tmp);
  const auto vault = *store.default_personal_vault_id();
  const auto live = *store.put_item(vault, std::nullopt, make_note("live"));
  const auto dead = *store.put_item(vault, std::nullopt, make_note("dead"));
  ASSERT_TRUE(store.delete_item(dead));

  // A tombstone is never read, whatever its bytes.
  exec_sql(store, ("UPDATE items SET ciphertext = x'00', nonce = x'01' WHERE item_id = '" + dead + "'").c_str());
  // The deleted row now has one-byte blobs that could not be opened, so success shows that the
  // unlock passed over it.
  ASSERT_TRUE(store.unlock(seed_account().password, seed_secret_key()));
  ASSERT_EQ(store.unlocked_state()->index.size(), 1u);

  // The error is matched as a prefix, which lets the last case give only the start of its database
  // message.
  struct Case {
    const char* what;
    std::string sql;
    std::string error;
  };
  // Each case damages one stored value that the unlock depends on. Zeroing keeps the ciphertext's
  // length, so only authentication can fail. The item was written at revision 1; with 7 in the row
  // and the ciphertext untouched it no longer authenticates, so the revision is bound to the
  // ciphertext. In the case above the maximum, only the 1000000 iterations break a limit, which is
  // 10. The keyset version 4294967296 is 2^32, one more than 32 unsigned bits can hold.
  const Case cases[] = {
      {"ciphertext zeroed",
       "UPDATE items SET ciphertext = CAST(zeroblob(length(ciphertext)) AS BLOB) WHERE item_id = '" + live + "'",
       kAeadFailed},
      {"short nonce", "UPDATE items SET nonce = x'0102' WHERE item_id = '" + live + "'",
       "crypto error: invalid key material length or encoding"},
      {"revision moved", "UPDATE items SET revision = 7 WHERE item_id = '" + live + "'", kAeadFailed},
      {"vault key damaged", "UPDATE vaults SET wrapped_vault_key = x'7b7d'",
       "serialization error: EncryptedEnvelope: missing field `crypto_version`"},
      {"salt truncated", "UPDATE accounts SET account_salt = x'00'",
       "crypto error: invalid key material length or encoding"},
      {"params unreadable", "UPDATE accounts SET kdf_params_json = 'nope'",
       "serialization error: KdfParams: expected a JSON object"},
      {"params below the floor",
       R"(UPDATE accounts SET kdf_params_json = '{"alg":"argon2id-v19","mem_kib":1024,"iterations":3,"parallelism":4}')",
       "crypto error: KDF parameters rejected (downgrade or below security floor)"},
      {"params above the maximum",
       R"(UPDATE accounts SET kdf_params_json = '{"alg":"argon2id-v19","mem_kib":65536,"iterations":1000000,"parallelism":4}')",
       "crypto error: KDF parameters rejected: iterations 1000000 exceeds the limit of 10"},
      {"keyset version out of range", "UPDATE accounts SET keyset_version = 4294967296", "database error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The unlock runs on this same connection, so it sees the damage before anything is committed.
    // ROLLBACK TO undoes the changes but keeps the savepoint on the stack; the RELEASE after it
    // removes it, so that every case starts from intact rows.
    exec_sql(store, "SAVEPOINT t");
    exec_sql(store, c.sql.c_str());
    auto r = store.unlock(seed_account().password, seed_secret_key());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().to_string().starts_with(c.error)) << r.error().to_string();
    // The state from before the failed attempt stays in force.
    ASSERT_TRUE(store.is_unlocked());
    EXPECT_EQ(store.unlocked_state()->index.size(), 1u);
    // This holds even while the row's ciphertext is zeroed, so the title comes from the state in
    // memory and not from opening the row again.
    EXPECT_EQ(store.get_item(live)->title(), "live");
    exec_sql(store, "ROLLBACK TO t; RELEASE t");
  }
}

TEST(Unlock, ForeignRowsAreToleratedWhereTheyCanBe) {
  TempDir tmp;
  auto store = unlocked_copy_of_seed(tmp);
  const auto vault = *store.default_personal_vault_id();
  ASSERT_TRUE(store.put_item(vault, std::nullopt, make_note("mine")));

  // An unknown type text opens as a personal vault; an item whose vault is
  // not among the opened ones is left out.
  exec_sql(store, "UPDATE vaults SET vault_type = 'family'");
  exec_sql(store, "PRAGMA foreign_keys = OFF");
  // The blobs are no real sealed item, so the unlock can succeed only by skipping this row instead
  // of trying to open it.
  exec_sql(store, "INSERT INTO items VALUES ('orphan', 'no-such-vault', 1, 1, zeroblob(24), x'00', 0, 0, 0)");
  exec_sql(store, "PRAGMA foreign_keys = ON");

  auto r = store.unlock(seed_account().password, seed_secret_key());
  ASSERT_TRUE(r) << r.error().to_string();
  const auto& state = *store.unlocked_state();
  EXPECT_EQ(state.vaults.at(vault).vault_type, VaultType::Personal);
  EXPECT_EQ(state.index.size(), 1u);
  EXPECT_FALSE(state.index.contains("orphan"));
}

TEST(Lock, DropsTheStateAndEveryKeyedOperationSaysLocked) {
  TempDir tmp;
  auto store = unlocked_copy_of_seed(tmp);
  // The vault id and the item id are fetched before locking, because looking up the default vault
  // needs an unlocked store too.
  const auto vault = *store.default_personal_vault_id();
  const auto id = *store.put_item(vault, std::nullopt, make_note("n"));
  store.lock();
  store.lock();  // locking a locked store is no error
  EXPECT_FALSE(store.is_unlocked());
  EXPECT_EQ(store.unlocked_state(), nullptr);
  EXPECT_FALSE(store.has_pending_password_change());

  const std::string locked = "vault is locked";
  EXPECT_EQ(store.put_item(vault, std::nullopt, make_note("x")).error().to_string(), locked);
  EXPECT_EQ(store.get_item(id).error().to_string(), locked);
  EXPECT_EQ(store.delete_item(id).error().to_string(), locked);
  EXPECT_EQ(store.collect_repo_items("r").error().to_string(), locked);
  EXPECT_EQ(store.all_unlocked_items().error().to_string(), locked);
  EXPECT_EQ(store.list_summaries({}, {}).error().to_string(), locked);
  EXPECT_EQ(store.list_totp_items().error().to_string(), locked);
  EXPECT_EQ(store.save_generator_draft("d", "p", "s").error().to_string(), locked);
  EXPECT_EQ(store.list_generator_drafts(10).error().to_string(), locked);
  EXPECT_EQ(store.default_personal_vault_id().error().to_string(), locked);
  // What needs no key still answers.
  EXPECT_EQ(store.inspect_raw_ciphertext_blobs(10)->size(), 1u);
  EXPECT_EQ(*store.verify_audit_chain(), 1);
  EXPECT_EQ(*store.account_email(), seed_account().email);
}

TEST(Lock, VaultEntryWipesItsKeyAndId) {
  std::array<std::uint8_t, 32> raw{};
  // A nonzero fill, so that the check for zeros below can pass only if wipe() cleared the key.
  raw.fill(0xAB);
  VaultEntry e("01900000-0000-7000-8000-000000000000", VaultType::Team, std::nullopt, crypto::SecretBytes32(raw));
  e.wipe();
  EXPECT_TRUE(e.vault_id.empty());
  EXPECT_TRUE(std::all_of(e.vault_key.data(), e.vault_key.data() + 32, [](std::uint8_t b) { return b == 0; }));
}

// Large vaults are opened on several threads in runs of rows: every item must
// still land under its own id, and of several damaged rows the one read first
// decides the error, wherever the runs split.
TEST(Unlock, ALargeVaultOpensWholeAndReportsItsFirstDamagedRow) {
  TempDir tmp;
  auto store = unlocked_copy_of_seed(tmp);
  const auto vault = *store.default_personal_vault_id();
  // Spares the many inserts below the wait for the disk; a temporary file need not survive a power
  // loss.
  exec_sql(store, "PRAGMA synchronous = OFF");
  constexpr int kItems = 1100;
  std::vector<std::string> ids;
  for (int i = 0; i < kItems; ++i) ids.push_back(*store.put_item(vault, std::nullopt, make_note("note " + std::to_string(i))));

  ASSERT_TRUE(store.unlock(seed_account().password, seed_secret_key()));
  const auto& index = store.unlocked_state()->index;
  ASSERT_EQ(index.size(), ids.size());
  for (int i = 0; i < kItems; ++i) {
    ASSERT_TRUE(index.contains(ids[i])) << i;
    // The map key, the entry's own id and the title are checked separately, so a payload filed
    // under another item's id is noticed.
    EXPECT_EQ(index.at(ids[i]).item_id, ids[i]);
    EXPECT_EQ(index.at(ids[i]).payload.title(), "note " + std::to_string(i)) << i;
  }

  // Rows are picked by their place in the order the unlock reads them.
  const auto at = [](int n) {
    // OFFSET counts from zero: 0 is the first live row and kItems - 1, which is 1099, the last.
    // There is no ORDER BY, so the test relies on this query and the unlock walking the rows in
    // the same order.
    return " WHERE item_id = (SELECT item_id FROM items WHERE deleted = 0 LIMIT 1 OFFSET " + std::to_string(n) + ")";
  };
  const auto zeroed = [&](int n) {
    // The closing semicolon lets two of these updates be joined into one exec call.
    return "UPDATE items SET ciphertext = CAST(zeroblob(length(ciphertext)) AS BLOB)" + at(n) + ";";
  };
  const auto short_nonce = [&](int n) { return "UPDATE items SET nonce = x'0102'" + at(n) + ";"; };
  const std::string kBadKey = "crypto error: invalid key material length or encoding";
  struct Case {
    const char* what;
    std::string sql;
    std::string error;
  };
  // The two middle cases damage rows 300 and 900 with the kinds of damage swapped. The expected
  // error swaps with them, so position decides and not the kind of damage. Rows 10 and 11 check
  // the same for direct neighbours.
  const Case cases[] = {
      {"last row", short_nonce(kItems - 1), kBadKey},
      {"first row", zeroed(0), kAeadFailed},
      {"early cipher, late nonce", zeroed(300) + short_nonce(900), kAeadFailed},
      {"early nonce, late cipher", short_nonce(300) + zeroed(900), kBadKey},
      {"two in one run", short_nonce(10) + zeroed(11), kBadKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    exec_sql(store, "SAVEPOINT t");
    exec_sql(store, c.sql.c_str());
    auto r = store.unlock(seed_account().password, seed_secret_key());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.error);
    ASSERT_TRUE(store.is_unlocked());
    EXPECT_EQ(store.unlocked_state()->index.size(), ids.size());
    exec_sql(store, "ROLLBACK TO t; RELEASE t");
  }
}
