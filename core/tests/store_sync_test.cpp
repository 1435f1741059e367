// Sync metadata, the export for the relay, marking pushed items, and applying
// pulled records with conflict copies. Two copies of the seed account stand
// in for two devices of one account.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "common/base64.h"
#include "common/clock.h"
#include "store/vault_store.h"
#include "store_test_util.h"

using namespace gorv;
using namespace gorv::records;
using namespace gorv::store;
using namespace gorv::store::testing;

namespace {

// The result points into the caller's vector, so it is good only while that vector lives and is
// not changed; do not pass a temporary. Returns null when the id is absent, and tests assert on
// that before using it.
const SyncItemRecord* find_item(const std::vector<SyncItemRecord>& items, const std::string& id) {
  auto it = std::find_if(items.begin(), items.end(), [&](const auto& r) { return r.item_id == id; });
  return it == items.end() ? nullptr : &*it;
}

// Same lifetime rule as find_item: the pointer belongs to the vector passed in and is null when no
// record has the id.
const SyncVaultRecord* find_vault(const std::vector<SyncVaultRecord>& vaults, const std::string& id) {
  auto it = std::find_if(vaults.begin(), vaults.end(), [&](const auto& r) { return r.vault_id == id; });
  return it == vaults.end() ? nullptr : &*it;
}

// Reads the column straight from the table, so it also works for deleted rows that get_item no
// longer returns. The id is pasted into the SQL text and must not contain quotes.
std::int64_t dirty_of(VaultStore& s, const std::string& id) {
  return scalar(s, "SELECT dirty FROM items WHERE item_id = '" + id + "'");
}

std::string meta(VaultStore& s, const std::string& key) {
  auto st = s.connection().prepare("SELECT v FROM sync_meta WHERE k = ?1");
  st->bind(1, key);
  auto row = st->step();
  return *row ? *st->col_text(0) : std::string("<none>");
}

// Writes the row directly, past the store's own setters, so tests can plant text that is not a
// number. A failed ASSERT leaves this helper only; the calling test goes on.
void set_meta(VaultStore& s, const std::string& key, const std::string& value) {
  auto st = s.connection().prepare("INSERT OR REPLACE INTO sync_meta (k, v) VALUES (?1, ?2)");
  st->bind(1, key).bind(2, value);
  ASSERT_TRUE(st->run());
}

// One device, locked: the metadata calls need no keys.
class SyncMeta : public ::testing::Test {
 protected:
  // Declared before the store because the store's file lives in this directory: it must be created
  // first and removed last.
  TempDir tmp;
  VaultStore store = copy_of_seed(tmp);
};

// Two devices of the seed account, both unlocked.
class TwoDevices : public ::testing::Test {
 protected:
  TempDir tmp;
  // Both files are copies of the same seed, so the two stores share account keys and the personal
  // vault id. That is why b can open what a sealed, and why the id read from a serves for both.
  VaultStore a = unlocked_copy_of_seed(tmp, "a.db");
  VaultStore b = unlocked_copy_of_seed(tmp, "b.db");
  std::string personal = *a.default_personal_vault_id();

  // What a push from `from` followed by a pull on `to` would carry.
  SyncApplyResult push_pull(VaultStore& from, VaultStore& to, std::int64_t cursor = 1,
                            std::string_view device = "LocalDevice") {
    // The export holds dirty rows only, so it must be taken before marking: marking clears the
    // flags, and a later export would miss these items. The pairs use the exported revisions, as a
    // relay would confirm them.
    auto exp = from.export_sync_state(false);
    EXPECT_TRUE(exp) << exp.error().to_string();
    std::vector<SyncedPair> accepted;
    for (const auto& r : exp->items) accepted.emplace_back(r.item_id, r.revision);
    EXPECT_TRUE(from.mark_items_synced(accepted, cursor));
    auto applied = to.apply_remote_sync_items(exp->vaults, exp->items, cursor, device);
    EXPECT_TRUE(applied) << applied.error().to_string();
    // A failure has already been recorded by the EXPECT above. The empty result lets the caller's
    // own checks run on without dereferencing an error.
    return applied ? *applied : SyncApplyResult{};
  }
};

}  // namespace

// ---- Metadata ---------------------------------------------------------------

TEST_F(SyncMeta, FreshVaultReportsNoRelayNoCursorAndTheAccount) {
  auto snap = store.get_sync_meta();
  ASSERT_TRUE(snap) << snap.error().to_string();
  EXPECT_FALSE(snap->relay_url);
  // A cursor that was never stored reads as 0, while a missing last sync time stays empty. The
  // account id and e-mail are available although the store is locked.
  EXPECT_EQ(snap->cursor, 0);
  EXPECT_FALSE(snap->last_sync_at);
  EXPECT_EQ(snap->dirty_count, 0u);
  EXPECT_EQ(snap->account_id, seed_account().account_id);
  EXPECT_EQ(snap->email, seed_account().email);
}

TEST(SyncMetaNoAccount, EmptyVaultHasNoAccountFields) {
  TempDir tmp;
  // The file is opened without init_account, so there is no account row. The call must still
  // succeed and leave both account fields empty.
  auto store = open_store(tmp.file("empty.db"));
  auto snap = store.get_sync_meta();
  ASSERT_TRUE(snap);
  EXPECT_FALSE(snap->account_id);
  EXPECT_FALSE(snap->email);
}

TEST_F(SyncMeta, StoredNumbersParseAsSignedDecimalsOnly) {
  struct Case {
    std::string text;
    std::int64_t cursor;
    std::optional<std::int64_t> last;
  };
  // The whole text must be a decimal with at most one sign. Anything else counts as missing, which
  // is 0 for the cursor and empty for the time. The largest signed 64-bit value is read exactly;
  // one more, ending in 808, is rejected and not clamped.
  const std::vector<Case> cases = {
      {"42", 42, 42},
      {"+42", 42, 42},
      {"-7", -7, -7},
      {"", 0, std::nullopt},
      {"+", 0, std::nullopt},
      {"+-1", 0, std::nullopt},
      {"12a", 0, std::nullopt},
      {" 12", 0, std::nullopt},
      {"9223372036854775807", INT64_MAX, INT64_MAX},
      {"9223372036854775808", 0, std::nullopt},
      {"abc", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    // Both keys get the same text, so one row of the table covers the two different fallbacks.
    set_meta(store, "sync_cursor", c.text);
    set_meta(store, "last_sync_at", c.text);
    auto snap = store.get_sync_meta();
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->cursor, c.cursor) << "'" << c.text << "'";
    EXPECT_EQ(snap->last_sync_at, c.last) << "'" << c.text << "'";
  }
}

TEST_F(SyncMeta, RelayUrlIsStoredCleanedAndCopiedToTheAccountWhileLocked) {
  // Outer blanks and all trailing slashes are removed. The blank after "///" has to go before the
  // slashes, which would otherwise not be at the end. The account row gets the same cleaned
  // address.
  ASSERT_TRUE(store.set_sync_relay_url("  https://relay.example.com/// "));
  EXPECT_EQ(store.get_sync_meta()->relay_url, "https://relay.example.com");
  EXPECT_EQ(scalar(store, "SELECT relay_url = 'https://relay.example.com' FROM accounts"), 1);

  // An address of blanks alone is stored as an empty string, not deleted, and reading it back
  // gives no relay.
  ASSERT_TRUE(store.set_sync_relay_url("    "));
  EXPECT_EQ(meta(store, "relay_url"), "");
  EXPECT_FALSE(store.get_sync_meta()->relay_url);
}

TEST_F(SyncMeta, MarkingWithoutCursorTouchesOnlyTheLastSyncTime) {
  // Starts with cursor 17 and time 100. Marking with no cursor must leave 17 alone and move the
  // time to the clock's 5000.
  ASSERT_TRUE(store.set_sync_cursor(17, 100));
  common::ScopedClock clock(5000);
  ASSERT_TRUE(store.mark_items_synced({}, std::nullopt));
  EXPECT_EQ(meta(store, "sync_cursor"), "17");
  EXPECT_EQ(meta(store, "last_sync_at"), "5000");
  // A given cursor is stored as it is, even a negative one; nothing requires it to move forward.
  ASSERT_TRUE(store.mark_items_synced({}, -3));
  EXPECT_EQ(meta(store, "sync_cursor"), "-3");
}

TEST_F(SyncMeta, ExportNeedsTheUnlockedState) {
  auto exp = store.export_sync_state(true);
  ASSERT_FALSE(exp);
  EXPECT_EQ(exp.error().to_string(), "vault is locked");
}

// ---- Export and marking -----------------------------------------------------

TEST_F(TwoDevices, ExportCarriesDirtyRowsTombstonesAndTheAccount) {
  auto kept = *a.put_item(personal, std::nullopt, make_login("kept"));
  auto gone = *a.put_item(personal, std::nullopt, make_login("gone"));
  // Both items are new and stand at revision 1. Marking them clears both dirty flags, and the
  // deletion afterwards makes `gone` dirty again, so the next export of dirty rows holds just its
  // tombstone.
  const std::vector<SyncedPair> pushed = {{kept, 1}, {gone, 1}};
  ASSERT_TRUE(a.mark_items_synced(pushed, 3));
  ASSERT_TRUE(a.delete_item(gone));

  auto dirty = a.export_sync_state(false);
  ASSERT_TRUE(dirty) << dirty.error().to_string();
  ASSERT_EQ(dirty->items.size(), 1u);
  const auto& tomb = dirty->items[0];
  EXPECT_EQ(tomb.item_id, gone);
  EXPECT_TRUE(tomb.deleted);
  EXPECT_FALSE(tomb.server_seq);
  // A deletion keeps the last sealed bytes for the relay.
  EXPECT_EQ(common::b64_decode(tomb.nonce_b64)->size(), 24u);
  EXPECT_FALSE(tomb.ciphertext_b64.empty());

  // Passing true adds the clean rows, so `kept` appears next to the tombstone.
  auto all = a.export_sync_state(true);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->items.size(), 2u);
  ASSERT_NE(find_item(all->items, kept), nullptr);
  EXPECT_FALSE(find_item(all->items, kept)->deleted);

  EXPECT_EQ(all->account_id, seed_account().account_id);
  EXPECT_EQ(all->bundle.account_id, seed_account().account_id);
  EXPECT_EQ(all->bundle.email, seed_account().email);
  EXPECT_EQ(common::b64_decode(all->bundle.account_salt_b64)->size(), 32u);
  EXPECT_EQ(all->bundle.keyset_version, 1u);
  ASSERT_EQ(all->vaults.size(), 1u);
  EXPECT_EQ(all->vaults[0].vault_id, personal);
  EXPECT_EQ(all->vaults[0].vault_type, "personal");
  ASSERT_EQ(all->auth_token_b64.size(), 44u);
  EXPECT_EQ(common::view(all->auth_token_b64), common::b64_encode(a.unlocked_state()->auth_token.span()));
}

TEST_F(TwoDevices, MarkingClearsOnlyPairsWhoseRevisionStillMatches) {
  auto id = *a.put_item(personal, std::nullopt, make_login("one"));
  ASSERT_TRUE(a.put_item(personal, id, make_login("two")));  // revision 2
  // Stands for a confirmation of revision 1 that arrives after the item was edited to revision 2.
  // Clearing the flag then would keep the newer edit from being pushed. An unknown id in the list
  // is skipped without an error.
  const std::vector<SyncedPair> stale = {{id, 1}, {"no-such-item", 1}};
  ASSERT_TRUE(a.mark_items_synced(stale, std::nullopt));
  EXPECT_EQ(dirty_of(a, id), 1);
  const std::vector<SyncedPair> current = {{id, 2}};
  ASSERT_TRUE(a.mark_items_synced(current, std::nullopt));
  EXPECT_EQ(dirty_of(a, id), 0);
}

TEST_F(TwoDevices, RevisionsBeyondTheSignedRangeAreRefusedNotWrapped) {
  auto id = *a.put_item(personal, std::nullopt, make_login("one"));
  // One more than the largest signed 64-bit value. A plain cast to the signed range would turn it
  // into a negative revision, so both marking and applying must refuse it.
  const std::uint64_t huge = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  const std::vector<SyncedPair> pairs = {{id, huge}};
  EXPECT_FALSE(a.mark_items_synced(pairs, 9));
  // The cursor 9 was not written either. Had it been, the next pull would start past records whose
  // marking had failed.
  EXPECT_EQ(meta(a, "sync_cursor"), "<none>");

  auto exp = *a.export_sync_state(true);
  exp.items[0].revision = huge;
  auto applied = b.apply_remote_sync_items(exp.vaults, exp.items, 4, "B");
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().kind(), StoreError::Kind::Database);
  EXPECT_EQ(scalar(b, "SELECT COUNT(*) FROM items"), 0);
}

TEST_F(TwoDevices, AFailingPairKeepsThePairsBeforeItMarkedAndStopsThere) {
  auto first = *a.put_item(personal, std::nullopt, make_login("first"));
  auto second = *a.put_item(personal, std::nullopt, make_login("second"));
  auto third = *a.put_item(personal, std::nullopt, make_login("third"));
  const std::uint64_t huge = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  // The revision that cannot be stored sits in the middle, so the test sees all three outcomes:
  // the pair before it is marked, the failing pair and the one after it stay dirty. Cursor and
  // time are written only once every pair has succeeded.
  const std::vector<SyncedPair> pairs = {{first, 1}, {second, huge}, {third, 1}};
  auto r = a.mark_items_synced(pairs, 9);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StoreError::Kind::Database);
  EXPECT_EQ(dirty_of(a, first), 0);
  EXPECT_EQ(dirty_of(a, second), 1);
  EXPECT_EQ(dirty_of(a, third), 1);
  EXPECT_EQ(meta(a, "sync_cursor"), "<none>");
  EXPECT_EQ(meta(a, "last_sync_at"), "<none>");

  // What was marked is in the file, not only in this connection's view.
  EXPECT_EQ(scalar_in_file(tmp.file("a.db"), "SELECT COUNT(*) FROM items WHERE dirty = 0"), 1);
  // A retry with the remaining pairs completes the work and now stores the cursor.
  EXPECT_TRUE(a.mark_items_synced(std::vector<SyncedPair>{{second, 1}, {third, 1}}, 9));
  EXPECT_EQ(dirty_of(a, third), 0);
  EXPECT_EQ(meta(a, "sync_cursor"), "9");
}

// ---- Applying pulls ------------------------------------------------------------

TEST_F(TwoDevices, EmptyPullStoresCursorAndTime) {
  common::ScopedClock clock(1'700'000'000);
  auto r = b.apply_remote_sync_items({}, {}, 0, "B");
  ASSERT_TRUE(r) << r.error().to_string();
  // With no records the result equals a default one, with no counts and no conflicts. The cursor
  // row is still written, and its "0" differs from a cursor never stored.
  EXPECT_EQ(*r, SyncApplyResult{});
  EXPECT_EQ(meta(b, "sync_cursor"), "0");
  EXPECT_EQ(meta(b, "last_sync_at"), "1700000000");
}

TEST_F(TwoDevices, PulledItemsAreTakenAndAReappliedPullChangesNothing) {
  auto x = *a.put_item(personal, std::nullopt, make_login("x"));
  auto y = *a.put_item(personal, std::nullopt, make_login("y"));
  ASSERT_TRUE(a.delete_item(y));
  // y was deleted before it was ever pushed, yet it is exported as a tombstone. B has never seen
  // either item, so it applies one and records one deletion.
  auto exp = *a.export_sync_state(false);

  auto first = b.apply_remote_sync_items(exp.vaults, exp.items, 11, "B");
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->applied, 1u);
  EXPECT_EQ(first->deleted, 1u);
  EXPECT_TRUE(first->conflicts.empty());
  EXPECT_EQ(b.get_item(x)->title(), "x");
  EXPECT_FALSE(b.get_item(y));
  EXPECT_EQ(dirty_of(b, x), 0);
  // A tombstone that arrives first: 24 zero bytes of nonce, empty (not NULL) ciphertext.
  EXPECT_EQ(scalar(b, "SELECT nonce = zeroblob(24) AND typeof(ciphertext) = 'blob' AND length(ciphertext) = 0 "
                      "AND deleted = 1 AND dirty = 0 FROM items WHERE item_id = '" + y + "'"),
            1);
  EXPECT_EQ(meta(b, "sync_cursor"), "11");

  // x has the same revision and bytes as the stored row, so it is not counted as applied. The
  // tombstone is counted again although the row was already deleted, so `deleted` is not a count
  // of changed rows.
  auto again = b.apply_remote_sync_items(exp.vaults, exp.items, 12, "B");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->applied, 0u);
  EXPECT_EQ(again->deleted, 1u);
}

TEST_F(TwoDevices, DirtyRowWithTheSameRevisionAndBytesIsOnlyMarkedClean) {
  auto x = *a.put_item(personal, std::nullopt, make_login("x"));
  auto exp = *a.export_sync_state(false);
  // A pulls back its own push before the push was marked as done. The row is dirty, but revision
  // and bytes match the record, so it is taken as confirmed; treating it as a conflict would give
  // the user a copy of the same item.
  auto r = a.apply_remote_sync_items(exp.vaults, exp.items, 2, "A");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->applied, 0u);
  EXPECT_TRUE(r->conflicts.empty());
  EXPECT_EQ(dirty_of(a, x), 0);
}

TEST_F(TwoDevices, ConflictRoundEndsWithThePulledVersionAndOneCopyOnBothSides) {
  auto x = *a.put_item(personal, std::nullopt, make_login("shared", "first"));
  push_pull(a, b);
  ASSERT_EQ(b.get_item(x)->title(), "shared");

  // Both devices edit; A reaches the relay first.
  ASSERT_TRUE(a.put_item(personal, x, make_login("shared", "from-a")));
  ASSERT_TRUE(b.put_item(personal, x, make_login("shared", "from-b")));
  // A's edit meets B's unpushed one. A's version takes over x, and B's is kept under a new id with
  // the device name in its title. The copy is dirty so that B's next push carries it, while x is
  // clean.
  auto applied = push_pull(a, b, 2);
  EXPECT_EQ(applied.applied, 1u);
  ASSERT_EQ(applied.conflicts.size(), 1u);
  const auto& copy = applied.conflicts[0];
  EXPECT_EQ(copy.primary_item_id, x);
  EXPECT_EQ(copy.conflict_copy_title, "shared (冲突副本 LocalDevice)");
  EXPECT_EQ(std::get<LoginPayload>(b.get_item(x)->value()).username, "from-a");
  const auto kept = b.get_item(copy.conflict_copy_item_id);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->title(), "shared (冲突副本 LocalDevice)");
  EXPECT_EQ(std::get<LoginPayload>(kept->value()).username, "from-b");
  EXPECT_EQ(dirty_of(b, copy.conflict_copy_item_id), 1);
  EXPECT_EQ(dirty_of(b, x), 0);

  // B pushes its copy; A pulls it.
  auto back = push_pull(b, a, 3);
  // x is clean on B, so this push holds the copy alone: one item applied on A and no new conflict.
  EXPECT_EQ(back.applied, 1u);
  EXPECT_TRUE(back.conflicts.empty());
  // Both devices must end with the same two items and nothing left to push; otherwise each further
  // sync could produce new changes.
  for (VaultStore* s : {&a, &b}) {
    auto list = *s->list_summaries(std::nullopt, std::nullopt);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(std::get<LoginPayload>(s->get_item(x)->value()).username, "from-a");
    EXPECT_EQ(s->get_item(copy.conflict_copy_item_id)->title(), "shared (冲突副本 LocalDevice)");
    EXPECT_EQ(s->get_sync_meta()->dirty_count, 0u);
  }
}

TEST_F(TwoDevices, ConflictMovesTheRowIntoTheRecordsVaultSoItStillUnlocks) {
  // Created before the first exchange, so B already knows this vault when the moved item arrives.
  auto shared_vault = *a.create_vault("Work", VaultType::Personal, std::nullopt, std::nullopt, std::nullopt);
  auto x = *a.put_item(personal, std::nullopt, make_login("moving"));
  push_pull(a, b);
  // A moves the item into the other vault; B edits it where it was.
  ASSERT_TRUE(a.put_item(shared_vault, x, make_login("moving", "in-work")));
  ASSERT_TRUE(b.put_item(personal, x, make_login("moving", "in-personal")));
  auto applied = push_pull(a, b, 2);
  ASSERT_EQ(applied.conflicts.size(), 1u);

  // The pulled bytes were sealed for the Work vault. If the row kept the personal vault id next to
  // them, it could no longer be opened.
  EXPECT_EQ(scalar(b, "SELECT vault_id = '" + shared_vault + "' FROM items WHERE item_id = '" + x + "'"), 1);
  // Locking drops the state in memory, so the unlock has to rebuild the index from the stored
  // rows. A wrong vault id in a row would show up here even if the index had looked right before.
  b.lock();
  auto unlocked = b.unlock(seed_account().password, seed_secret_key());
  ASSERT_TRUE(unlocked) << unlocked.error().to_string();
  const auto& entry = b.unlocked_state()->index.at(x);
  EXPECT_EQ(entry.vault_id, shared_vault);
  EXPECT_EQ(std::get<LoginPayload>(entry.payload.value()).username, "in-work");
  // The conflict copy goes into the record's vault as well, although B made its edit in the
  // personal one.
  EXPECT_EQ(b.unlocked_state()->index.at(applied.conflicts[0].conflict_copy_item_id).vault_id, shared_vault);
}

TEST_F(TwoDevices, DeletionsMeetingEditsAndRevivals) {
  auto x = *a.put_item(personal, std::nullopt, make_login("x"));
  push_pull(a, b);

  // A pulled tombstone beats an unpushed local edit, without a copy.
  ASSERT_TRUE(b.put_item(personal, x, make_login("x", "edited-on-b")));
  ASSERT_TRUE(a.delete_item(x));
  auto del = push_pull(a, b, 2);
  EXPECT_EQ(del.deleted, 1u);
  EXPECT_TRUE(del.conflicts.empty());
  EXPECT_FALSE(b.get_item(x));
  EXPECT_EQ(b.unlocked_state()->index.size(), 0u);

  // A later remote edit brings it back.
  ASSERT_TRUE(a.put_item(personal, x, make_login("x", "back")));
  // Saving under the old id revives the item on A, and the pull then does the same on B: the row's
  // deleted flag goes back to 0 and the item can be read again.
  auto revived = push_pull(a, b, 3);
  EXPECT_EQ(revived.applied, 1u);
  EXPECT_EQ(std::get<LoginPayload>(b.get_item(x)->value()).username, "back");
  EXPECT_EQ(scalar(b, "SELECT deleted FROM items WHERE item_id = '" + x + "'"), 0);
}

TEST_F(TwoDevices, CleanTombstoneWithTheSameRevisionAndBytesStaysDeleted) {
  auto x = *a.put_item(personal, std::nullopt, make_login("x"));
  // Taken while the item is still live, so it later acts as an old record that is pulled again
  // after the deletion.
  auto live = *a.export_sync_state(false);
  ASSERT_TRUE(a.delete_item(x));
  const std::vector<SyncedPair> pushed = {{x, 1}};
  ASSERT_TRUE(a.mark_items_synced(pushed, 1));
  // The record matches the row in revision and bytes and differs only in the deleted flag. It must
  // not count as a newer edit, or replaying an old pull would undo a deletion that was already
  // pushed.
  auto r = a.apply_remote_sync_items(live.vaults, live.items, 2, "A");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->applied, 0u);
  EXPECT_FALSE(a.get_item(x));
  EXPECT_EQ(scalar(a, "SELECT deleted FROM items WHERE item_id = '" + x + "'"), 1);
}

TEST_F(TwoDevices, UnpushedLocalDeletionMeetingARemoteEditIsRevivedAndTheCursorMoves) {
  auto x = *a.put_item(personal, std::nullopt, make_login("x"));
  push_pull(a, b);
  // Here the deletion is local and unpushed. The remote edit wins without a conflict copy, so a
  // pulled edit brings the item back.
  ASSERT_TRUE(b.delete_item(x));
  ASSERT_TRUE(a.put_item(personal, x, make_login("x", "remote-edit")));
  auto r = push_pull(a, b, 7);
  EXPECT_EQ(r.applied, 1u);
  EXPECT_TRUE(r.conflicts.empty());
  EXPECT_EQ(std::get<LoginPayload>(b.get_item(x)->value()).username, "remote-edit");
  // The sum is 0 only if both flags are 0: the item is live again, and B has nothing left to push
  // for it.
  EXPECT_EQ(scalar(b, "SELECT deleted + dirty FROM items WHERE item_id = '" + x + "'"), 0);
  EXPECT_EQ(meta(b, "sync_cursor"), "7");
}

TEST_F(TwoDevices, FaultyRecordsStopTheApplyAndKeepTheCursor) {
  auto extra = *a.create_vault("Extra", VaultType::Personal, std::nullopt, std::nullopt, std::nullopt);
  auto x = *a.put_item(personal, std::nullopt, make_login("x"));
  auto exp = *a.export_sync_state(false);
  const SyncItemRecord good = exp.items[0];
  // The explicit reference return type matters: without it the lambda would return a copy, and the
  // damage would never reach the caller's list. The abort covers an id that is not in the list.
  const auto vault_named = [](std::vector<SyncVaultRecord>& vaults, const std::string& id) -> SyncVaultRecord& {
    for (auto& v : vaults)
      if (v.vault_id == id) return v;
    std::abort();
  };

  struct Case {
    std::string name;
    std::function<void(std::vector<SyncVaultRecord>&, SyncItemRecord&)> damage;
    std::string error;
  };
  const std::vector<Case> cases = {
      // First, while B has no row for the extra vault yet.
      {"vault of an account without a row",
       [&](auto& vaults, auto&) { vault_named(vaults, extra).account_id = "someone-else"; },
       "database error: FOREIGN KEY constraint failed"},
      {"unknown vault",
       [](auto& vaults, auto& item) {
         // The vault list is emptied and the item points at an id that B does not hold, so neither
         // the pull nor the database can supply the vault.
         vaults.clear();
         item.vault_id = "0190ffff-0000-7000-8000-000000000000";
       },
       "item or vault not found: 0190ffff-0000-7000-8000-000000000000"},
      {"23-byte nonce",
       [](auto&, auto& item) { item.nonce_b64 = common::b64_encode(std::vector<std::uint8_t>(23, 1)); },
       "crypto error: invalid key material length or encoding"},
      {"bad base64", [](auto&, auto& item) { item.ciphertext_b64 = "not base64!"; },
       "crypto error: invalid key material length or encoding"},
      {"altered bytes",
       [](auto&, auto& item) {
         // The change is made to decoded bytes and encoded again, so length and base64 stay valid
         // and the failure comes from authentication, not from decoding as in the case above.
         auto bytes = *common::b64_decode(item.ciphertext_b64);
         bytes[0] ^= 1;
         item.ciphertext_b64 = common::b64_encode(bytes);
       },
       "crypto error: AEAD authentication failed (tampered ciphertext or AAD mismatch)"},
      {"personal key read as team", [&](auto& vaults, auto&) { vault_named(vaults, personal).vault_type = "team"; },
       "crypto error: AEAD authentication failed (tampered ciphertext or AAD mismatch)"},
  };
  // The list and the item are copied for each case, but B is shared by all of them. Each case
  // therefore also checks that none before it stored the cursor 99.
  for (const auto& c : cases) {
    auto vaults = exp.vaults;
    auto item = good;
    c.damage(vaults, item);
    auto r = b.apply_remote_sync_items(vaults, std::vector<SyncItemRecord>{item}, 99, "B");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().to_string(), c.error) << c.name;
    EXPECT_EQ(meta(b, "sync_cursor"), "<none>") << c.name;
  }
  // After all the cases, no damaged version of x has become readable on B.
  EXPECT_FALSE(b.get_item(x));
}

TEST_F(TwoDevices, RecordsBeforeAFailureStayApplied) {
  auto x = *a.put_item(personal, std::nullopt, make_login("x"));
  auto exp = *a.export_sync_state(false);
  SyncItemRecord orphan = exp.items[0];
  orphan.item_id = "0190bbbb-0000-7000-8000-000000000000";
  orphan.vault_id = "0190ffff-0000-7000-8000-000000000000";
  // The good record comes first, followed by the same bytes under a new id and an unknown vault.
  // There is no rollback across records: x stays, while the cursor is not written. The next pull
  // can bring both again, and x is then recognised as unchanged.
  auto r = b.apply_remote_sync_items(exp.vaults, std::vector<SyncItemRecord>{exp.items[0], orphan}, 5, "B");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StoreError::Kind::NotFound);
  EXPECT_TRUE(b.get_item(x));
  EXPECT_EQ(scalar(b, "SELECT COUNT(*) FROM items WHERE item_id = '" + x + "'"), 1);
  EXPECT_EQ(meta(b, "sync_cursor"), "<none>");
}

TEST_F(TwoDevices, PulledVaultsOpenByKindAndUpdateOnlyTheirKeysWhenKnown) {
  auto team = *a.create_vault("Team", VaultType::Team, std::nullopt, std::nullopt, std::nullopt);
  auto t = *a.put_item(team, std::nullopt, make_note("team note"));
  auto exp = *a.export_sync_state(false);
  // A type text that only differs in case opens like a personal vault.
  for (auto& v : exp.vaults)
    if (v.vault_id == personal) v.vault_type = "Personal";
  // B knows the personal vault but not the team one, so this one call covers both updating a known
  // vault and adding a new one. The note can be read only if the team vault's key was opened the
  // right way for its type.
  auto r = b.apply_remote_sync_items(exp.vaults, exp.items, 1, "B");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(b.get_item(t)->title(), "team note");
  EXPECT_EQ(b.unlocked_state()->vaults.at(team).vault_type, VaultType::Team);
  EXPECT_EQ(b.unlocked_state()->index.at(t).vault_type, VaultType::Team);
  ASSERT_NE(find_vault(exp.vaults, team), nullptr);
  // The existing personal row keeps its stored type.
  EXPECT_EQ(scalar(b, "SELECT vault_type = 'personal' FROM vaults WHERE vault_id = '" + personal + "'"), 1);
  // A vault that arrives by a pull is stored clean, so B does not treat it as a local change.
  EXPECT_EQ(scalar(b, "SELECT dirty FROM vaults WHERE vault_id = '" + team + "'"), 0);
}
