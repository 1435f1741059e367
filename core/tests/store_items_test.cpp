/*
 * Follows single items through saving, rewriting, moving, deleting and lookup, and compares what
 * the store answers with what the database holds. put_item seals a payload, writes the row and
 * updates the in-memory index, while get_item and the collection calls answer from that index. The
 * tests therefore look at both sides: row_of reads the raw columns and open_row decrypts them with
 * the key of the vault the row names. The last test searches the database file and its write-ahead
 * log for plaintext.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "common/clock.h"
#include "crypto/aead.h"
#include "store/vault_store.h"
#include "store_test_util.h"

using namespace gorv;
using namespace gorv::records;
using namespace gorv::store;
using namespace gorv::store::testing;

namespace {

// One row as stored, with the payload still sealed. The integers are signed 64-bit, as SQLite
// returns them, so comparisons with them use plain literals such as 1, while revisions in the
// index are compared with 1u.
struct ItemRow {
  std::string vault_id;
  std::int64_t revision = 0, crypto_version = 0, deleted = 0, dirty = 0, local_updated_at = 0;
  std::vector<std::uint8_t> nonce, ciphertext;
};

// Reads past the index, straight from the table. ASSERT cannot be used in a function that returns
// a value, so a missing id is reported by EXPECT and the function still goes on to read the
// columns.
ItemRow row_of(VaultStore& s, const std::string& id) {
  auto st = s.connection().prepare(
      "SELECT vault_id, revision, crypto_version, deleted, dirty, local_updated_at, nonce, ciphertext "
      "FROM items WHERE item_id = ?1");
  EXPECT_TRUE(st);
  st->bind(1, id);
  EXPECT_TRUE(*st->step()) << id;
  // The column numbers follow the order of the SELECT list, and the braces follow the order of the
  // struct's fields; all three have to change together.
  return ItemRow{*st->col_text(0), *st->col_int(1), *st->col_int(2), *st->col_int(3),
                 *st->col_int(4),  *st->col_int(5), *st->col_blob(6), *st->col_blob(7)};
}

// Opens a stored row the way unlock does, to check what was sealed.
std::string open_row(VaultStore& s, const std::string& item_id, const ItemRow& row, std::uint64_t revision) {
  // The envelope is rebuilt by hand from the row's columns. std::copy does no bounds check, so the
  // stored nonce must fit the envelope's fixed array.
  crypto::EncryptedEnvelope env;
  env.crypto_version = static_cast<std::uint16_t>(row.crypto_version);
  std::copy(row.nonce.begin(), row.nonce.end(), env.nonce.begin());
  env.ciphertext = row.ciphertext;
  // The key is looked up by the vault id in the row, so an item that was moved opens only if it
  // was sealed again under its new vault's key.
  const auto& key = s.unlocked_state()->vaults.at(row.vault_id).vault_key;
  // Vault id, item id and revision are all authenticated. The revision comes from the caller and
  // not from the row, so a test states which one it expects to have been sealed.
  auto plain = crypto::decrypt_aead(key, env, crypto::item_aad(row.vault_id, item_id, revision, 1));
  return plain ? std::string(common::view(*plain)) : std::string("<does not open>");
}

// A file that cannot be opened gives an empty string, in which no search finds anything. Callers
// must check for content before they rely on not finding something.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Items : public ::testing::Test {
 protected:
  // Declared in order of need: the store is opened inside the directory, and the vault id is read
  // from the store.
  TempDir tmp;
  VaultStore store = unlocked_copy_of_seed(tmp);
  std::string personal = *store.default_personal_vault_id();
};

}  // namespace

TEST_F(Items, NewItemRowIsSealedToItsVaultIdAndRevision) {
  const ItemPayload payload = make_login("GitHub", "octo");
  auto id = store.put_item(personal, std::nullopt, payload);
  ASSERT_TRUE(id) << id.error().to_string();
  // 36 characters is the length of a UUID in text form. Such an id is made only when the caller
  // passes none.
  EXPECT_EQ(id->size(), 36u);

  const auto row = row_of(store, *id);
  EXPECT_EQ(row.vault_id, personal);
  EXPECT_EQ(row.revision, 1);
  EXPECT_EQ(row.crypto_version, 1);
  EXPECT_EQ(row.deleted, 0);
  EXPECT_EQ(row.dirty, 1);
  EXPECT_EQ(row.nonce.size(), 24u);
  // The decrypted bytes must equal the payload's own serialised form, which checks the sealed
  // content without going through the index.
  EXPECT_EQ(open_row(store, *id, row, 1), std::string(common::view(payload.to_bytes())));
  EXPECT_EQ(*store.get_item(*id), payload);
}

TEST_F(Items, RewritesRaiseTheRevisionAndMarkTheRowDirtyAgain) {
  const auto id = *store.put_item(personal, std::nullopt, make_note("v1"));
  const auto first = row_of(store, id);
  exec_sql(store, "UPDATE items SET dirty = 0");  // as a sync would

  ASSERT_EQ(*store.put_item(personal, id, make_note("v2")), id);
  const auto second = row_of(store, id);
  EXPECT_EQ(second.revision, 2);
  EXPECT_EQ(second.dirty, 1);
  // A fresh nonce for every write is essential: two payloads sealed under one key with the same
  // nonce would lose the protection of the cipher.
  EXPECT_NE(second.nonce, first.nonce);
  EXPECT_NE(second.ciphertext, first.ciphertext);
  EXPECT_EQ(store.unlocked_state()->index.at(id).revision, 2u);
  EXPECT_EQ(store.get_item(id)->title(), "v2");
}

TEST_F(Items, GivenIdsAreKeptAsTheyAre) {
  // An unknown id is not an error. The item is created under it and starts at revision 1.
  EXPECT_EQ(*store.put_item(personal, std::string("my-own-id"), make_note("n")), "my-own-id");
  EXPECT_EQ(row_of(store, "my-own-id").revision, 1);
}

TEST_F(Items, MovingAnItemToAnotherVaultRebindsItsCiphertext) {
  const auto team = *store.create_vault("Team", VaultType::Team, {}, {}, {});
  const auto id = *store.put_item(personal, std::nullopt, make_note("travels"));
  // Saving an existing id with another vault is how an item is moved. It counts as a rewrite, so
  // the revision goes from 1 to 2.
  ASSERT_TRUE(store.put_item(team, id, make_note("travels")));

  const auto row = row_of(store, id);
  EXPECT_EQ(row.vault_id, team);
  EXPECT_EQ(store.unlocked_state()->index.at(id).vault_id, team);
  EXPECT_EQ(store.unlocked_state()->index.at(id).vault_type, VaultType::Team);
  // Opens only with the team vault's key and with the team id and revision 2 as associated data.
  // Changing just the vault_id column would leave a row that nobody can open.
  EXPECT_NE(open_row(store, id, row, 2), "<does not open>");

  // Unlocking again builds the index from the stored rows, so this repeats the check on the file
  // rather than on what put_item left in memory.
  ASSERT_TRUE(store.unlock(seed_account().password, seed_secret_key()));
  EXPECT_EQ(store.unlocked_state()->index.at(id).vault_id, team);
  EXPECT_EQ(store.unlocked_state()->index.at(id).vault_type, VaultType::Team);
}

TEST_F(Items, DeleteLeavesATombstoneAndARewriteRevivesAtRevisionOne) {
  const auto id = *store.put_item(personal, std::nullopt, make_note("doomed"));
  ASSERT_TRUE(store.put_item(personal, id, make_note("doomed v2")));
  const auto before = row_of(store, id);
  // Clears the flag first, so a tombstone found dirty below can only have been marked by the
  // delete.
  exec_sql(store, "UPDATE items SET dirty = 0");

  {
    common::ScopedClock clock(1800000000);
    ASSERT_TRUE(store.delete_item(id));
  }
  const std::string missing = "item or vault not found: " + id;
  EXPECT_EQ(store.get_item(id).error().to_string(), missing);
  const auto tomb = row_of(store, id);
  EXPECT_EQ(tomb.deleted, 1);
  EXPECT_EQ(tomb.dirty, 1);
  // A delete does not raise the revision or seal anything again: the old ciphertext stays, still
  // bound to revision 2.
  EXPECT_EQ(tomb.revision, 2);
  EXPECT_EQ(tomb.ciphertext, before.ciphertext);
  EXPECT_EQ(tomb.local_updated_at, 1800000000);

  // A second delete writes nothing.
  {
    common::ScopedClock clock(1900000000);
    // The clock has moved on, so any write by this second delete would show as a changed
    // local_updated_at.
    EXPECT_EQ(store.delete_item(id).error().to_string(), missing);
  }
  EXPECT_EQ(row_of(store, id).local_updated_at, 1800000000);

  ASSERT_TRUE(store.put_item(personal, id, make_note("back")));
  const auto revived = row_of(store, id);
  EXPECT_EQ(revived.deleted, 0);
  // Numbering starts over at 1 instead of continuing from the tombstone's 2, because the deleted
  // item is no longer in the index.
  EXPECT_EQ(revived.revision, 1);
  EXPECT_EQ(store.get_item(id)->title(), "back");
}

TEST_F(Items, FailuresNameWhatIsMissingAndChangeNothing) {
  // The message names the vault here and the item in the next two lines, since one error kind
  // serves both.
  EXPECT_EQ(store.put_item("no-such-vault", std::nullopt, make_note("x")).error().to_string(),
            "item or vault not found: no-such-vault");
  EXPECT_EQ(store.get_item("nope").error().to_string(), "item or vault not found: nope");
  EXPECT_EQ(store.delete_item("nope").error().to_string(), "item or vault not found: nope");

  // A failing write leaves the row and the index as they were.
  const auto id = *store.put_item(personal, std::nullopt, make_note("stays"));
  // The trigger stops updates only, so the insert above was unaffected. Being TEMP, it belongs to
  // this connection and is not written into the database file.
  exec_sql(store, "CREATE TEMP TRIGGER no_write BEFORE UPDATE ON items BEGIN SELECT RAISE(ABORT, 'forced'); END");
  auto r = store.put_item(personal, id, make_note("changed"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "database error: forced");
  EXPECT_EQ(store.get_item(id)->title(), "stays");
  EXPECT_EQ(store.unlocked_state()->index.at(id).revision, 1u);
  EXPECT_EQ(row_of(store, id).revision, 1);
  // The single row is the "stays" item, so the failed save to an unknown vault left nothing behind
  // either.
  EXPECT_EQ(scalar(store, "SELECT COUNT(*) FROM items"), 1);
}

TEST_F(Items, CopiesOutOfTheIndexAreIndependent) {
  const auto id = *store.put_item(personal, std::nullopt, make_login("a", "u", {"t1"}));
  auto copy = *store.get_item(id);
  copy.get_if<LoginPayload>()->tags.push_back("t2");
  EXPECT_EQ(store.get_item(id)->get_if<LoginPayload>()->tags.size(), 1u);
}

TEST_F(Items, RepositoryCollectionFoldsAsciiCaseOnly) {
  EXPECT_TRUE(store.all_unlocked_items()->empty());
  const auto team = *store.create_vault("Team", VaultType::Team, {}, {}, {});
  ASSERT_TRUE(store.put_item(personal, std::nullopt, make_api_secret("api", "dev", {}, {"github.com/Acme/App"})));
  // Matches through its second repository, in other capitals and from another vault: any entry in
  // the list is enough, and the search covers all unlocked vaults.
  ASSERT_TRUE(store.put_item(team, std::nullopt, make_oauth("oauth", {}, {"other", "GITHUB.COM/acme/app"})));
  ASSERT_TRUE(store.put_item(personal, std::nullopt, make_env_bundle("env", "dev", {"github.com/acme/app2"})));
  ASSERT_TRUE(store.put_item(personal, std::nullopt, make_env_bundle("uml", "dev", {"github.com/\xC3\x84/app"})));
  // This login and the note after it carry the repository only as their title, which must not bind
  // them to it.
  ASSERT_TRUE(store.put_item(personal, std::nullopt, make_login("github.com/acme/app")));
  ASSERT_TRUE(store.put_item(personal, std::nullopt, make_note("github.com/acme/app")));

  struct Case {
    std::string repo;
    std::vector<std::string> titles;  // sorted
  };
  // "app2" and "ap" show that whole names are compared: neither a longer nor a shorter name
  // matches "app". The last byte pair differs only by the case of a non-ASCII letter and must find
  // nothing.
  const Case cases[] = {
      {"github.com/acme/app", {"api", "oauth"}},
      {"GitHub.com/ACME/App", {"api", "oauth"}},
      {"github.com/acme/app2", {"env"}},
      {"github.com/\xC3\x84/app", {"uml"}},
      {"github.com/\xC3\xA4/app", {}},  // no folding beyond ASCII
      {"github.com/acme/ap", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.repo);
    auto r = store.collect_repo_items(c.repo);
    // No match is an error and not an empty list, and its message repeats the repository as it was
    // typed.
    if (c.titles.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), "item or vault not found: no items bound to repository " + c.repo);
      continue;
    }
    ASSERT_TRUE(r) << r.error().to_string();
    std::vector<std::string> titles;
    for (const auto& p : *r) titles.push_back(p.title());
    // Sorted because the order in which items are collected is not part of what is checked.
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, c.titles);
  }

  auto all = *store.all_unlocked_items();
  ASSERT_EQ(all.size(), 6u);
  const auto oauth = std::find_if(all.begin(), all.end(), [](const UnlockedItem& i) { return i.payload.title() == "oauth"; });
  EXPECT_EQ(oauth->vault_id, team);
  EXPECT_EQ(oauth->vault_type, VaultType::Team);
}

TEST(ItemsAtRest, NeitherTheFileNorItsLogHoldsPlaintext) {
  TempDir tmp;
  const auto path = tmp.file("v.db");
  std::string wal;
  {
    auto store = unlocked_copy_of_seed(tmp);
    const auto vault = *store.default_personal_vault_id();
    // std::get throws if the helper's payload were of another type, so the test cannot go on with
    // the wrong kind of item.
    LoginPayload login = std::get<LoginPayload>(make_login("MARKER-TITLE-7d1f", "MARKER-USER-7d1f").value());
    login.password = "MARKER-PASSWORD-7d1f";
    ASSERT_TRUE(store.put_item(vault, std::nullopt, login));
    ApiSecretPayload api = std::get<ApiSecretPayload>(make_api_secret("MARKER-API-7d1f").value());
    api.value = "MARKER-SECRET-7d1f";
    const auto api_id = *store.put_item(vault, std::nullopt, api);
    // Saves the same item a second time, so the log also holds the bytes of an update and not only
    // of inserts.
    ASSERT_TRUE(store.put_item(vault, api_id, api));
    ASSERT_TRUE(store.save_generator_draft("MARKER-DOMAIN-7d1f", "MARKER-DRAFT-7d1f", "dev"));
    // Read while the store is open, since SQLite normally empties and removes the log when the
    // last connection closes. The check for content matters: an empty log would pass the search
    // below without proving anything.
    wal = file_bytes(path + "-wal");
    ASSERT_FALSE(wal.empty());
    EXPECT_EQ(mode_of(tmp.path()), 0700u);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(path + "-wal"), 0600u);
  }
  const std::string db = file_bytes(path);  // after the checkpoint on close
  // All the values planted above share the prefix "MARKER-", so one search covers titles, user
  // name, password, secret and draft.
  for (const char* marker : {"MARKER-", "hunter2"}) {
    EXPECT_EQ(db.find(marker), std::string::npos) << marker;
    EXPECT_EQ(wal.find(marker), std::string::npos) << marker;
  }
}
