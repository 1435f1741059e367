// Joining the seed account on a new, empty device from what the relay would
// hand over: device A's full export.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "crypto/secret_key.h"
#include "store/vault_store.h"
#include "store_test_util.h"

using namespace gorv;
using namespace gorv::records;
using namespace gorv::store;
using namespace gorv::store::testing;

namespace {

// Device A's full export after a few changes, made once per test binary.
struct Exported {
  // The ids next to it pick single records out of this export, so the two belong together and must
  // come from the same run.
  SyncExportState state;
  std::string login, note, deleted, team_item, team_vault;
};

// Static locals are set up once, on the first call, and in this order: the directory has to exist
// before the lambda opens a store in it. That store is closed when the lambda ends, so the tests
// share plain data only and must not change it.
const Exported& exported() {
  static TempDir dir;
  static const Exported e = [] {
    Exported out;
    auto a = unlocked_copy_of_seed(dir, "a.db");
    const auto personal = *a.default_personal_vault_id();
    out.login = *a.put_item(personal, std::nullopt, make_login("GitHub", "octo"));
    out.note = *a.put_item(personal, std::nullopt, make_note("Recovery codes"));
    out.deleted = *a.put_item(personal, std::nullopt, make_login("Old"));
    // Deleted after being stored, so the export carries a tombstone for it. A setup failure aborts
    // the whole run, because ASSERT cannot leave a lambda that returns a value.
    if (!a.delete_item(out.deleted)) std::abort();
    out.team_vault = *a.create_vault("Team", VaultType::Team, std::nullopt, std::nullopt, std::nullopt);
    out.team_item = *a.put_item(out.team_vault, std::nullopt, make_api_secret("Deploy key"));
    // The export now holds two vaults and four item records: three live items and one tombstone.
    // The counts in the tests below rest on these numbers.
    out.state = *a.export_sync_state(true);
    return out;
  }();
  return e;
}

class Join : public ::testing::Test {
 protected:
  TempDir tmp;
  // Only opened: there is no account in it yet and nothing to unlock. A join needs exactly this
  // state.
  VaultStore b = open_store(tmp.file("b.db"));
  const Exported& a = exported();

  // Lets a test replace one part of a good join at a time. The cursor of 42, the password and the
  // device name "laptop" stay fixed, and the tests look for them afterwards.
  StoreResult<std::uint64_t> join(const SyncAccountBundle& bundle, const std::vector<SyncVaultRecord>& vaults,
                                  const std::vector<SyncItemRecord>& items,
                                  const std::optional<std::string>& relay = std::nullopt,
                                  const crypto::SecretKey& key = seed_secret_key()) {
    return b.import_remote_account_bundle(bundle, vaults, items, 42, seed_account().password, key, "laptop", "linux",
                                          relay);
  }
  StoreResult<std::uint64_t> join_all(const std::optional<std::string>& relay = std::nullopt) {
    return join(a.state.bundle, a.state.vaults, a.state.items, relay);
  }

  std::int64_t rows(const std::string& table) { return scalar(b, "SELECT COUNT(*) FROM " + table); }
};

}  // namespace

TEST_F(Join, NewDeviceReadsEveryItemAndUnlocksAgainLater) {
  // Asked before the join, as the sign-in screen's status does: what the
  // store keeps of it must not outlive the join.
  ASSERT_FALSE(b.account_presence()->initialized);
  auto n = join_all(std::string("  https://relay.example.com//  "));
  ASSERT_TRUE(n) << n.error().to_string();
  // Locked and unlocked again before anything is read, so the checks below see what the stored
  // rows yield and not what the join left in memory.
  b.lock();
  EXPECT_TRUE(b.account_presence()->initialized);
  EXPECT_EQ(b.account_presence()->email, seed_account().email);
  ASSERT_TRUE(b.unlock(seed_account().password, seed_secret_key()));
  // The login, the note and the team item. The tombstone is stored too but is not an item that was
  // read.
  EXPECT_EQ(*n, 3u);
  ASSERT_TRUE(b.is_unlocked());
  EXPECT_EQ(b.get_item(a.login)->title(), "GitHub");
  EXPECT_EQ(b.get_item(a.team_item)->title(), "Deploy key");
  // The type is known again after an unlock, so it was stored with the vault and not just taken
  // from the bundle.
  EXPECT_EQ(b.unlocked_state()->index.at(a.team_item).vault_type, VaultType::Team);
  EXPECT_FALSE(b.get_item(a.deleted));

  // Stored clean, tombstone without its old bytes.
  EXPECT_EQ(scalar(b, "SELECT COUNT(*) FROM items WHERE dirty = 0"), 4);
  // The nonce becomes 24 zero bytes and the ciphertext an empty blob. typeof tells an empty blob
  // from an empty text, which would have length 0 as well.
  EXPECT_EQ(scalar(b, "SELECT nonce = zeroblob(24) AND typeof(ciphertext) = 'blob' AND length(ciphertext) = 0 "
                      "FROM items WHERE item_id = '" + a.deleted + "'"),
            1);
  EXPECT_EQ(scalar(b, "SELECT COUNT(*) FROM vaults WHERE dirty = 0"), 2);
  EXPECT_EQ(scalar(b, "SELECT COUNT(*) FROM devices WHERE is_current = 1 AND is_trusted = 1 AND "
                      "device_name = 'laptop' AND length(account_signature) = 64"),
            1);

  auto meta = b.get_sync_meta();
  EXPECT_EQ(meta->cursor, 42);
  // Spaces around the address and both trailing slashes are gone. The cleaned form must be in
  // sync_meta and in the account row alike.
  EXPECT_EQ(meta->relay_url, "https://relay.example.com");
  // Everything came from the relay, so nothing is waiting to be sent back.
  EXPECT_EQ(meta->dirty_count, 0u);
  EXPECT_EQ(scalar(b, "SELECT relay_url = 'https://relay.example.com' FROM accounts"), 1);
  // The parameters must be stored as the very text that was received, since this compares strings
  // and not parsed values. Rewriting the JSON with other spacing or key order would fail here.
  EXPECT_EQ(scalar(b, "SELECT kdf_params_json = '" + a.state.bundle.kdf_params_json + "' FROM accounts"), 1);

  auto audit = b.list_audit_entries(1);
  ASSERT_EQ(audit->size(), 1u);
  EXPECT_EQ((*audit)[0].event_type, "account_sync_join");
  EXPECT_EQ((*audit)[0].actor, "sync");
  // The same 3 that the join returned, so the log leaves the tombstone out as well.
  EXPECT_EQ((*audit)[0].detail_json, R"({"imported_items":3})");

  // The relay token is the account's, so B can push at once.
  auto exp = b.export_sync_state(false);
  ASSERT_TRUE(exp);
  EXPECT_EQ(exp->auth_token_b64, a.state.auth_token_b64);

  b.lock();
  ASSERT_TRUE(b.unlock(seed_account().password, seed_secret_key()));
  EXPECT_EQ(b.get_item(a.note)->title(), "Recovery codes");
}

TEST_F(Join, EmptyAccountJoinsWithNothingButTheCursor) {
  // No vaults and no items is a valid account. The join still stores the account, the device and
  // the cursor and leaves the store unlocked.
  auto n = join(a.state.bundle, {}, {}, std::string("///"));
  ASSERT_TRUE(n) << n.error().to_string();
  EXPECT_EQ(*n, 0u);
  EXPECT_TRUE(b.is_unlocked());
  EXPECT_EQ(rows("accounts"), 1);
  EXPECT_EQ(rows("devices"), 1);
  EXPECT_EQ(b.get_sync_meta()->cursor, 42);
  // An address that cleans to nothing is no address.
  EXPECT_EQ(scalar(b, "SELECT relay_url IS NULL FROM accounts"), 1);
  // Left out altogether instead of stored as an empty string, to agree with the NULL in the
  // account row.
  EXPECT_EQ(scalar(b, "SELECT COUNT(*) FROM sync_meta WHERE k = 'relay_url'"), 0);

  // The first join, though empty, has taken the file. The second is refused before it writes, so
  // the two vaults it brings do not appear.
  auto again = join_all();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "account already initialized");
  EXPECT_EQ(rows("vaults"), 0);
}

TEST_F(Join, EmailIsNormalisedForTheDerivationAndTheRow) {
  auto bundle = a.state.bundle;
  // Spaces, a tab and capitals around the same address. The join can open the keyset only if the
  // derivation uses the cleaned form, so its success is already half of the test.
  bundle.email = "  ALICE@Example.COM\t";
  auto n = join(bundle, a.state.vaults, a.state.items);
  ASSERT_TRUE(n) << n.error().to_string();
  EXPECT_EQ(b.unlocked_state()->email, "alice@example.com");
  EXPECT_EQ(scalar(b, "SELECT email = 'alice@example.com' FROM accounts"), 1);
}

TEST_F(Join, WrongSecretKeyStopsAtTheKeysetAndWritesNothing) {
  // A valid key of another account, so its format is fine and the failure appears only when the
  // keyset is decrypted.
  const auto other = crypto::SecretKey::generate();
  auto n = join(a.state.bundle, a.state.vaults, a.state.items, std::nullopt, other);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().to_string(), "crypto error: AEAD authentication failed (tampered ciphertext or AAD mismatch)");
  EXPECT_FALSE(b.is_unlocked());
  // The audit log is in the list too: a failed join leaves no entry there.
  for (const char* t : {"accounts", "devices", "vaults", "items", "sync_meta", "audit_log"}) EXPECT_EQ(rows(t), 0) << t;
}

TEST_F(Join, FaultsBeforeOrDuringTheWriteLeaveTheFileEmpty) {
  // Finds the records by their content and not by position, so the order of the export does not
  // matter. A missing record aborts, as the cases would otherwise test nothing.
  const auto personal_record = [&] {
    for (const auto& v : a.state.vaults)
      if (v.vault_type == "personal") return v;
    std::abort();
  }();
  const auto record_of = [&](const std::string& id) {
    for (const auto& r : a.state.items)
      if (r.item_id == id) return r;
    std::abort();
  };

  struct Case {
    std::string name;
    std::vector<SyncVaultRecord> vaults;
    std::vector<SyncItemRecord> items;
    std::string error;
  };
  auto team_as_personal = a.state.vaults;
  for (auto& v : team_as_personal)
    if (v.vault_type == "team") v.vault_type = "Team";
  auto bad_salt = a.state.bundle;
  // 31 bytes, one short of the 32 required, but valid base64, so it is the length that is refused
  // and not the encoding.
  bad_salt.account_salt_b64 = common::b64_encode(std::vector<std::uint8_t>(31, 7));

  // The cases fail at different depths. A live item needs its vault's key, so a missing vault is
  // noticed while opening it. A tombstone is not opened, so the same gap goes unseen until the
  // foreign key refuses the row. The repeated item opens twice without trouble and fails only on
  // the second insert, after other rows are in, so there the rollback is what keeps the file
  // empty.
  const std::vector<Case> cases = {
      {"live item of a missing vault", {personal_record}, {record_of(a.team_item)},
       "item or vault not found: " + a.team_vault},
      // A type that differs from "team" in case opens as an envelope, and a sealed box is not one.
      {"team in capitals", team_as_personal, {}, "serialization error: "},
      {"tombstone of a missing vault",
       {personal_record},
       {[&] {
         auto r = record_of(a.deleted);
         r.vault_id = a.team_vault;
         return r;
       }()},
       "database error: FOREIGN KEY constraint failed"},
      {"same item twice", a.state.vaults, {record_of(a.login), record_of(a.login)}, "database error: UNIQUE"},
  };
  // All cases share one store. Had any of them left an account behind, the next would fail with
  // "account already initialized" instead of its own error.
  for (const auto& c : cases) {
    auto n = join(a.state.bundle, c.vaults, c.items);
    ASSERT_FALSE(n) << c.name;
    EXPECT_TRUE(n.error().to_string().starts_with(c.error)) << c.name << ": " << n.error().to_string();
    EXPECT_FALSE(b.is_unlocked()) << c.name;
    EXPECT_EQ(rows("accounts"), 0) << c.name;
    EXPECT_EQ(rows("vaults"), 0) << c.name;
  }

  // A salt that is not 32 bytes fails before any derivation.
  auto n = join(bad_salt, a.state.vaults, a.state.items);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().to_string(), "crypto error: invalid key material length or encoding");
}

TEST_F(Join, TombstoneOfAPresentVaultIsStoredButNotCounted) {
  // The vaults stay complete, so the tombstone meets the foreign key and the join succeeds, unlike
  // the case above where its vault was missing.
  std::vector<SyncItemRecord> only_tombstone;
  for (const auto& r : a.state.items)
    if (r.deleted) only_tombstone.push_back(r);
  auto n = join(a.state.bundle, a.state.vaults, only_tombstone);
  ASSERT_TRUE(n) << n.error().to_string();
  // The result counts live items, so 0 does not mean that no row was written: the query below
  // finds the tombstone.
  EXPECT_EQ(*n, 0u);
  EXPECT_EQ(scalar(b, "SELECT deleted FROM items"), 1);
}
