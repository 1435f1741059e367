/*
 * Checks how the audit log is hashed, chained, verified and listed, on stores that have neither an
 * account nor an unlock. Each row holds the hash of the row before it and a hash of its own, and
 * the first row starts from 32 zero bytes. Verification yields 5 for five intact rows, or an error
 * naming the first seq that doesn't fit. Tests append rows through the store, alter them by SQL,
 * and verify again.
 */
#include <gtest/gtest.h>

#include "common/bytes.h"
#include "common/clock.h"
#include "store/vault_store.h"
#include "store_test_util.h"

using namespace gorv::store;
using namespace gorv::store::testing;
using gorv::common::hex_encode;

namespace {

const std::vector<std::uint8_t> kZero(32, 0);

// Everything but the two parameters is fixed, so two results can differ only because of the item
// id or the status.
AuditHash hash_with(std::optional<std::string> item_id, std::optional<std::int64_t> status) {
  return VaultStore::compute_audit_hash(3, "e", 5, "a", "t", item_id, {}, {}, {}, status, "{}", kZero);
}

class AuditChain : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 5; ++i) {
      // Sequence numbers start at 1 while the loop starts at 0: the row with seq 1 is item-0 with
      // title t0, and seq 5 is item-4.
      auto seq = store.append_audit("app", "item_saved", "item-" + std::to_string(i), {}, {}, {}, 200,
                                    R"({"title":"t)" + std::to_string(i) + R"("})");
      ASSERT_TRUE(seq) << seq.error().to_string();
      ASSERT_EQ(*seq, i + 1);
    }
  }
  // Declared before the store, so it is constructed first and destroyed last: the database is
  // closed before its directory goes away.
  TempDir tmp;
  VaultStore store = open_store(tmp.file("v.db"));
};

}  // namespace

TEST(AuditHashLayout, GoldenVector) {
  const auto h = VaultStore::compute_audit_hash(1, "01900000-0000-7000-8000-000000000000", 1700000000, "user",
                                                "account_init", {}, {}, {}, {}, 200, "{}", kZero);
  // Pins the byte layout. A change to the order or encoding of the hashed fields would make logs
  // already written fail verification.
  EXPECT_EQ(hex_encode(h), "7848473f23007cc086f8968d72a3973c88f58a7e0e8bde7e42f038ad560c4b09");
}

TEST(AuditHashLayout, AbsentAndDegenerateValuesCollideAsTheLayoutImplies) {
  // No separators and 8 x 0xFF for a missing status: these pairs are
  // indistinguishable by design, and stored chains rely on it.
  EXPECT_EQ(hash_with({}, {}), hash_with("", {}));
  // As a 64-bit two's complement number, -1 is eight 0xFF bytes, the same as the filler for a
  // missing status.
  EXPECT_EQ(hash_with({}, {}), hash_with({}, -1));
  EXPECT_NE(hash_with({}, {}), hash_with({}, 0));
  EXPECT_NE(hash_with({}, {}), hash_with("x", {}));
}

TEST_F(AuditChain, FirstRowStartsFromZeroAndRowsChain) {
  auto st = store.connection().prepare("SELECT seq, prev_hash, entry_hash, ts FROM audit_log ORDER BY seq");
  ASSERT_TRUE(st);
  std::vector<std::uint8_t> prev = kZero;
  while (*st->step()) {
    EXPECT_EQ(*st->col_blob(1), prev) << "seq " << *st->col_int(0);
    // The hash just read becomes what the next row must name as its predecessor.
    prev = *st->col_blob(2);
    EXPECT_EQ(prev.size(), 32u);
  }
  EXPECT_EQ(*store.verify_audit_chain(), 5);
}

TEST(AuditChainEmpty, VerifiesToZeroAndFirstAppendIsSeqOne) {
  TempDir tmp;
  auto store = open_store(tmp.file("v.db"));
  EXPECT_EQ(*store.verify_audit_chain(), 0);
  // The fixed clock must still be in scope when the row is appended, since the row takes its ts
  // from it.
  gorv::common::ScopedClock clock(1700000000);
  EXPECT_EQ(*store.append_audit("user", "account_init", {}, {}, {}, {}, 200, "{}"), 1);
  EXPECT_EQ(scalar(store, "SELECT ts FROM audit_log"), 1700000000);
  EXPECT_EQ(*store.verify_audit_chain(), 1);
}

TEST_F(AuditChain, TamperingIsReportedAtTheRightSeq) {
  struct Case {
    const char* what;
    const char* sql;
    std::int64_t bad_seq;
  };
  // A removed row shows at its successor: with seq 2 gone, seq 3 names a hash that row 1 doesn't
  // have. The swap parks row 2 at seq 12 so that two rows never share a number; old row 3 then
  // sits at seq 2 and names the wrong predecessor, hence 2.
  const Case cases[] = {
      {"detail changed", "UPDATE audit_log SET detail_json = '{\"title\":\"x\"}' WHERE seq = 3", 3},
      {"status nulled", "UPDATE audit_log SET status_code = NULL WHERE seq = 4", 4},
      {"actor changed", "UPDATE audit_log SET actor = 'user' WHERE seq = 1", 1},
      {"row removed", "DELETE FROM audit_log WHERE seq = 2", 3},
      {"first prev hash replaced", "UPDATE audit_log SET prev_hash = randomblob(32) WHERE seq = 1", 1},
      {"prev hash shortened", "UPDATE audit_log SET prev_hash = substr(prev_hash, 1, 31) WHERE seq = 5", 5},
      {"entry hash replaced", "UPDATE audit_log SET entry_hash = randomblob(32) WHERE seq = 5", 5},
      {"rows swapped", "UPDATE audit_log SET seq = CASE seq WHEN 2 THEN 12 ELSE seq END;"
                       "UPDATE audit_log SET seq = 2 WHERE seq = 3; UPDATE audit_log SET seq = 3 WHERE seq = 12",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case must start from the intact chain. ROLLBACK TO undoes the change but keeps the
    // savepoint open, so RELEASE has to follow; the second verification confirms the restore.
    exec_sql(store, "SAVEPOINT t");
    exec_sql(store, c.sql);
    auto v = store.verify_audit_chain();
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().to_string(), "audit chain integrity violation at seq " + std::to_string(c.bad_seq));
    exec_sql(store, "ROLLBACK TO t; RELEASE t");
    EXPECT_EQ(*store.verify_audit_chain(), 5);
  }
}

TEST_F(AuditChain, RemovingTheNewestRowGoesUnnoticedAndAppendsChainOntoStoredHash) {
  exec_sql(store, "DELETE FROM audit_log WHERE seq = 5");
  // No later row names the hash of row 5, so nothing in the chain shows that it existed.
  EXPECT_EQ(*store.verify_audit_chain(), 4);
  // A broken chain stays broken: the next row chains onto what is stored.
  exec_sql(store, "UPDATE audit_log SET entry_hash = zeroblob(32) WHERE seq = 4");
  // The freed number 5 is given out again, because the next seq follows the newest stored row.
  EXPECT_EQ(*store.append_audit("app", "item_deleted", "x", {}, {}, {}, 200, "{}"), 5);
  EXPECT_EQ(scalar(store, "SELECT prev_hash = zeroblob(32) FROM audit_log WHERE seq = 5"), 1);
  // Row 5 matches the zeroed hash it was chained onto, so the first mismatch is row 4, whose
  // content no longer gives its stored hash.
  EXPECT_EQ(store.verify_audit_chain().error().to_string(), "audit chain integrity violation at seq 4");
}

TEST_F(AuditChain, UnreadableRowIsADatabaseError) {
  // SQLite keeps NOT NULL, but a foreign writer can store another class.
  exec_sql(store, "UPDATE audit_log SET ts = 'soon' WHERE seq = 2");
  // A value that can't be read must be reported as a database error, not as a chain violation at
  // seq 2.
  auto v = store.verify_audit_chain();
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().to_string().starts_with("database error: ")) << v.error().to_string();
}

TEST_F(AuditChain, ListingIsNewestFirstWithNullsAbsent) {
  // This row, seq 6, fills every optional column; the next one, seq 7, leaves them all empty.
  ASSERT_TRUE(store.append_audit("policy-sim", "exfil_blocked", "i", "evil.example", "POST", "/upload", 403,
                                 R"({"detail":"host"})"));
  ASSERT_TRUE(store.append_audit("user", "account_init", {}, {}, {}, {}, {}, "{}"));

  auto two = store.list_audit_entries(2);
  ASSERT_TRUE(two) << two.error().to_string();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].seq, 7);
  EXPECT_EQ((*two)[1].seq, 6);
  const auto& bare = (*two)[0];
  EXPECT_EQ(bare.item_id, std::nullopt);
  EXPECT_EQ(bare.target_host, std::nullopt);
  EXPECT_EQ(bare.status_code, std::nullopt);
  EXPECT_EQ(bare.detail_json, "{}");
  const auto& full = (*two)[1];
  EXPECT_EQ(full.actor, "policy-sim");
  EXPECT_EQ(full.target_host, "evil.example");
  EXPECT_EQ(full.http_method, "POST");
  EXPECT_EQ(full.http_path, "/upload");
  EXPECT_EQ(full.status_code, 403);
  EXPECT_EQ(full.event_id.size(), 36u);

  // A negative limit means no limit, as in SQLite's LIMIT, and gives the fixture's 5 rows plus the
  // 2 added here; a limit of 0 gives an empty list, not an error.
  EXPECT_EQ(store.list_audit_entries(-1)->size(), 7u);
  EXPECT_TRUE(store.list_audit_entries(0)->empty());
}
