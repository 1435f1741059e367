// put_new_items and put_items: many writes in one transaction, with the
// partial-failure rule of the imports (earlier items stay) and an index that
// never keeps rows the file lost.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/vault_store.h"
#include "store_test_util.h"

namespace gorv::store {
namespace {

using testing::exec_sql;
using testing::make_login;
using testing::scalar;
using testing::TempDir;
using testing::unlocked_copy_of_seed;

// Titles run from "login 0" to "login n-1". No ids are given, so put_new_items stores each one as
// a new item.
std::vector<records::ItemPayload> logins(int n) {
  std::vector<records::ItemPayload> out;
  for (int i = 0; i < n; ++i) out.push_back(make_login("login " + std::to_string(i)));
  return out;
}

// Counts what the in-memory index holds, to set beside the SQL counts of the file. The result is
// dereferenced unchecked, so the store must be unlocked when this is called.
std::size_t indexed(const VaultStore& store) { return store.all_unlocked_items()->size(); }

TEST(StoreBatch, StoresEveryItem) {
  TempDir dir;
  auto store = unlocked_copy_of_seed(dir);
  const auto vault = *store.default_personal_vault_id();
  const auto out = store.put_new_items(vault, logins(5));
  EXPECT_FALSE(out.error.has_value());
  EXPECT_EQ(out.stored, 5u);
  // Revision 1 marks a first write and dirty = 1 a row still to be synced, so this holds for all
  // five rows only if the batch writes them as single saves do.
  EXPECT_EQ(scalar(store, "SELECT count(*) FROM items WHERE revision = 1 AND dirty = 1"), 5);
  EXPECT_EQ(indexed(store), 5u);
  // The rows are committed, not left in an open transaction.
  EXPECT_TRUE(store.connection().exec("BEGIN; COMMIT;").has_value());
}

TEST(StoreBatch, AFailedItemKeepsTheOnesBeforeIt) {
  TempDir dir;
  auto store = unlocked_copy_of_seed(dir);
  // The trigger counts the rows before each insert: the first item sees 0, the second 1, and the
  // third sees 2 and is refused. RAISE(ABORT) undoes only the failing statement and leaves the
  // transaction open, which is what lets the batch still commit the two rows before it.
  exec_sql(store,
           "CREATE TRIGGER third BEFORE INSERT ON items WHEN (SELECT count(*) FROM items) >= 2 "
           "BEGIN SELECT RAISE(ABORT, 'no room'); END;");
  const auto out = store.put_new_items(*store.default_personal_vault_id(), logins(4));
  ASSERT_TRUE(out.error.has_value());
  // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
  // message is left to the database.
  EXPECT_EQ(out.error->to_string().rfind("database error: ", 0), 0u) << out.error->to_string();
  // The count, the file and the index must all agree on 2. A batch that rolled back everything
  // would give 0 rows here.
  EXPECT_EQ(out.stored, 2u);
  EXPECT_EQ(scalar(store, "SELECT count(*) FROM items"), 2);
  EXPECT_EQ(indexed(store), 2u);
}

TEST(StoreBatch, AFailedCommitLeavesNothingInTheIndex) {
  TempDir dir;
  auto store = unlocked_copy_of_seed(dir);
  // A deferred foreign-key fault surfaces only at COMMIT.
  exec_sql(store,
           "CREATE TABLE dangling (x TEXT REFERENCES nowhere(y) DEFERRABLE INITIALLY DEFERRED);"
           "CREATE TABLE nowhere (y TEXT PRIMARY KEY);"
           "CREATE TRIGGER dangle AFTER INSERT ON items BEGIN INSERT INTO dangling VALUES ('missing'); END;");
  // All three inserts succeed and each leaves a row in dangling with no parent, so only the COMMIT
  // is refused. The items counted up to then are gone with the rollback, and stored has to drop
  // back from 3 to 0.
  const auto out = store.put_new_items(*store.default_personal_vault_id(), logins(3));
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(out.stored, 0u);
  EXPECT_EQ(scalar(store, "SELECT count(*) FROM items"), 0);
  EXPECT_EQ(indexed(store), 0u);
}

TEST(StoreBatch, AFailedCommitPutsBackWhatTheIndexHeldForReplacedItems) {
  TempDir dir;
  auto store = unlocked_copy_of_seed(dir);
  const auto vault = *store.default_personal_vault_id();
  // Saved before the triggers exist, so its own commit goes through and the item stands at
  // revision 1 in both file and index.
  const auto kept = *store.put_item(vault, std::nullopt, make_login("before"));
  exec_sql(store,
           "CREATE TABLE dangling (x TEXT REFERENCES nowhere(y) DEFERRABLE INITIALLY DEFERRED);"
           "CREATE TABLE nowhere (y TEXT PRIMARY KEY);"
           "CREATE TRIGGER dangle_insert AFTER INSERT ON items BEGIN INSERT INTO dangling VALUES ('missing'); END;"
           "CREATE TRIGGER dangle_update AFTER UPDATE ON items BEGIN INSERT INTO dangling VALUES ('missing'); END;");
  // The kept item is written twice with a new one in between. Undoing has to return to the payload
  // from before the batch: restoring what the second write replaced would leave "after" in the
  // index instead of "before".
  std::vector<VaultStore::ItemWrite> writes;
  writes.push_back({kept, make_login("after")});
  writes.push_back({std::nullopt, make_login("new")});
  writes.push_back({kept, make_login("after again")});
  const auto out = store.put_items(vault, std::move(writes));
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(out.stored, 0u);
  // The one entry left is the kept item. The new item had no earlier state, so undoing it means
  // removing it.
  EXPECT_EQ(indexed(store), 1u);
  EXPECT_EQ(store.get_item(kept)->title(), "before");
  EXPECT_EQ(scalar(store, "SELECT revision FROM items WHERE item_id = '" + kept + "'"), 1);

  // The index kept revision 1 as well, so the next save is revision 2.
  exec_sql(store, "DROP TRIGGER dangle_insert; DROP TRIGGER dangle_update;");
  ASSERT_TRUE(store.put_item(vault, kept, make_login("later")));
  EXPECT_EQ(scalar(store, "SELECT revision FROM items WHERE item_id = '" + kept + "'"), 2);
}

TEST(StoreBatch, AReplacementThatFailsLeavesItsItemAsItWas) {
  TempDir dir;
  auto store = unlocked_copy_of_seed(dir);
  const auto vault = *store.default_personal_vault_id();
  const auto first = *store.put_item(vault, std::nullopt, make_login("first"));
  const auto second = *store.put_item(vault, std::nullopt, make_login("second"));
  // Only the second item's update is refused, so the first write of the batch succeeds. The
  // trigger runs BEFORE UPDATE, so the refused row is never touched.
  exec_sql(store,
           ("CREATE TRIGGER refuse BEFORE UPDATE ON items WHEN OLD.item_id = '" + second +
            "' BEGIN SELECT RAISE(ABORT, 'no room'); END;")
               .c_str());
  std::vector<VaultStore::ItemWrite> writes;
  writes.push_back({first, make_login("first, edited")});
  writes.push_back({second, make_login("second, edited")});
  const auto out = store.put_items(vault, std::move(writes));
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(out.stored, 1u);
  EXPECT_EQ(store.get_item(first)->title(), "first, edited");
  // Still in the index, with its old payload and revision.
  ASSERT_TRUE(store.get_item(second).has_value());
  EXPECT_EQ(store.get_item(second)->title(), "second");
  // Revision 1 must survive along with the old payload. If the entry had already moved to 2, index
  // and file would disagree about a row whose ciphertext is bound to its revision.
  EXPECT_EQ(store.unlocked_state()->index.at(second).revision, 1u);
  EXPECT_EQ(indexed(store), 2u);
}

TEST(StoreBatch, NeedsTheUnlockedVault) {
  TempDir dir;
  auto store = unlocked_copy_of_seed(dir);
  const auto vault = *store.default_personal_vault_id();
  // The vault id was read before locking and names a real vault, so the error below can come only
  // from the lock and not from a missing vault.
  store.lock();
  const auto out = store.put_new_items(vault, logins(1));
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(out.error->to_string(), "vault is locked");
}

}  // namespace
}  // namespace gorv::store
