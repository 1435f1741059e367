#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <sqlite3.h>

#include "store/db.h"
#include "store/sqlite.h"
#include "store_test_util.h"

using namespace gorv::store;
using namespace gorv::store::testing;

namespace {

const std::set<std::string> kTables = {"accounts", "devices",          "vaults",             "items",    "grants",
                                       "audit_log", "generator_drafts", "trusted_workspaces", "sync_meta"};

std::set<std::string> schema_names(VaultStore& s, const char* type) {
  std::set<std::string> out;
  auto st = s.connection().prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'");
  EXPECT_TRUE(st);
  st->bind(1, type);
  while (*st->step()) out.insert(*st->col_text(0));
  return out;
}

std::int64_t total_rows(VaultStore& s) {
  std::int64_t n = 0;
  for (const auto& t : kTables) n += scalar(s, "SELECT COUNT(*) FROM " + t);
  return n;
}

}  // namespace

TEST(StoreOpen, CreatesPrivateFolderAndFileWithTheWholeSchema) {
  TempDir tmp;
  const auto dir = tmp.path() / "nested" / "data";
  const std::string db = (dir / "holdmere.db").string();
  auto store = open_store(db);

  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(db), 0600u);
  EXPECT_EQ(schema_names(store, "table"), kTables);
  EXPECT_EQ(schema_names(store, "index"), (std::set<std::string>{"idx_items_vault_dirty", "idx_items_vault_rev"}));
  EXPECT_EQ(total_rows(store), 0);

  auto jm = store.connection().prepare("PRAGMA journal_mode");
  ASSERT_TRUE(jm && *jm->step());
  EXPECT_EQ(*jm->col_text(0), "wal");
  EXPECT_EQ(scalar(store, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(scalar(store, "PRAGMA secure_delete"), 1);

  // The write-ahead log inherits the file's owner-only mode.
  ASSERT_TRUE(store.append_audit("user", "x", {}, {}, {}, {}, {}, "{}"));
  EXPECT_EQ(mode_of(db + "-wal"), 0600u);
}

TEST(StoreOpen, ReopeningKeepsRows) {
  TempDir tmp;
  const auto db = tmp.file("holdmere.db");
  {
    auto store = open_store(db);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(store.append_audit("user", "e", {}, {}, {}, {}, 200, "{}"));
  }
  auto again = open_store(db);
  EXPECT_EQ(scalar(again, "SELECT COUNT(*) FROM audit_log"), 3);
  auto verified = again.verify_audit_chain();
  ASSERT_TRUE(verified) << verified.error().to_string();
  EXPECT_EQ(*verified, 3);
}

TEST(StoreOpen, FailuresNameTheirKind) {
  TempDir tmp;
  const auto blocker = tmp.file("plain-file");
  std::ofstream(blocker) << "x";
  const auto junk = tmp.file("junk.db");
  std::ofstream(junk) << std::string(4096, 'J');

  struct Case {
    std::string path;
    const char* prefix;
  };
  const Case cases[] = {
      {blocker + "/holdmere.db", "io error: "},              // a file where the folder must be
      {blocker + "/deeper/holdmere.db", "io error: "},
      {junk, "database error: "},                            // not an SQLite file
      {std::string("bad\0name.db", 11), "database error: "},
  };
  for (const auto& c : cases) {
    auto s = VaultStore::open(c.path);
    ASSERT_FALSE(s) << c.path;
    EXPECT_TRUE(s.error().to_string().starts_with(c.prefix)) << c.path << " -> " << s.error().to_string();
  }
}

TEST(StoreReset, EmptiesEveryTableAndWorksOnAnEmptyStore) {
  TempDir tmp;
  auto store = open_store(tmp.file("v.db"));
  ASSERT_TRUE(store.reset_local_vault());

  // Rows in every table, linked the way the foreign keys expect.
  exec_sql(store, R"sql(
    INSERT INTO accounts VALUES ('a', 'e@x', x'00', '{}', 1, x'00', NULL, 0, 0);
    INSERT INTO devices VALUES ('d', 'a', 'n', 'p', x'00', x'00', x'00', 1, 1, 0);
    INSERT INTO vaults VALUES ('v', 'a', 'personal', NULL, NULL, NULL, x'00', x'00', 0, 1, 0);
    INSERT INTO items VALUES ('i', 'v', 1, 1, x'00', x'00', 0, 1, 0);
    INSERT INTO grants VALUES ('g', 'i', 'c', x'00', 'GET', '/', NULL, 0, 'd', x'00', 0, 0, 0);
    INSERT INTO generator_drafts VALUES ('dr', x'00', x'00', 0, 0);
    INSERT INTO trusted_workspaces VALUES ('/w', 'r', NULL, 'dev', 0);
    INSERT INTO sync_meta VALUES ('relay_url', 'https://r');
  )sql");
  ASSERT_TRUE(store.append_audit("user", "e", {}, {}, {}, {}, {}, "{}"));
  EXPECT_EQ(total_rows(store), 9);

  auto r = store.reset_local_vault();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(total_rows(store), 0);
  EXPECT_FALSE(store.has_pending_password_change());
  // The chain starts over.
  EXPECT_EQ(*store.append_audit("user", "e", {}, {}, {}, {}, {}, "{}"), 1);
}

// ---- The SQLite layer ------------------------------------------------------

class Sqlite : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = sql::Connection::open(tmp.file("t.db"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(c);
    conn = std::move(*c);
    ASSERT_TRUE(conn.exec("CREATE TABLE t (b BLOB NOT NULL, s TEXT, n INTEGER)"));
  }
  TempDir tmp;
  sql::Connection conn;
};

TEST_F(Sqlite, EmptyBlobsAndTextsBindAsEmptyNotNull) {
  auto ins = conn.prepare("INSERT INTO t (b, s, n) VALUES (?1, ?2, ?3)");
  ASSERT_TRUE(ins);
  ins->bind_blob(1, std::span<const std::uint8_t>{}).bind(2, std::string_view{}).bind(3, std::int64_t{0});
  auto r = ins->run();
  ASSERT_TRUE(r) << r.error().to_string();
  auto sel = conn.prepare("SELECT b, s, typeof(b), typeof(s) FROM t");
  ASSERT_TRUE(sel && *sel->step());
  EXPECT_TRUE(sel->col_blob(0)->empty());
  EXPECT_EQ(*sel->col_text(1), "");
  EXPECT_EQ(*sel->col_text(2), "blob");
  EXPECT_EQ(*sel->col_text(3), "text");
}

TEST_F(Sqlite, ColumnReadsCheckStorageClassAndRange) {
  ASSERT_TRUE(conn.exec("INSERT INTO t VALUES (x'01', NULL, 4294967296)"));
  ASSERT_TRUE(conn.exec("INSERT INTO t VALUES ('text in a blob column', 'x', -1)"));
  ASSERT_TRUE(conn.exec("INSERT INTO t VALUES (x'02', 'y', 1.5)"));
  auto sel = conn.prepare("SELECT b, s, n FROM t ORDER BY rowid");
  ASSERT_TRUE(sel);

  ASSERT_TRUE(*sel->step());
  EXPECT_FALSE(sel->col_text(1));  // NULL in a required column
  EXPECT_EQ(*sel->col_opt_text(1), std::nullopt);
  EXPECT_FALSE(sel->col_u32(2));  // 2^32
  EXPECT_EQ(*sel->col_u64(2), 4294967296u);
  EXPECT_FALSE(sel->col_int(7));  // no such column

  ASSERT_TRUE(*sel->step());
  auto wrong = sel->col_blob(0);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().to_string().starts_with("database error: ")) << wrong.error().to_string();
  EXPECT_FALSE(sel->col_u64(2));  // negative
  EXPECT_EQ(*sel->col_int(2), -1);

  ASSERT_TRUE(*sel->step());
  EXPECT_FALSE(sel->col_int(2));  // REAL is not an integer
}

TEST_F(Sqlite, TransactionRollsBackUnlessCommitted) {
  {
    auto tx = sql::Transaction::begin(conn);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn.exec("INSERT INTO t VALUES (x'01', 'a', 1)"));
  }
  {
    auto tx = sql::Transaction::begin(conn);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn.exec("INSERT INTO t VALUES (x'02', 'b', 2)"));
    ASSERT_TRUE(tx->commit());
  }
  auto sel = conn.prepare("SELECT group_concat(s) FROM t");
  ASSERT_TRUE(sel && *sel->step());
  EXPECT_EQ(*sel->col_text(0), "b");
}

TEST_F(Sqlite, BindFailureIsReportedByStep) {
  auto ins = conn.prepare("INSERT INTO t (b) VALUES (?1)");
  ASSERT_TRUE(ins);
  ins->bind(5, std::int64_t{1});  // no such parameter
  auto r = ins->step();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("database error: "));
}

// Statements come back from the connection's cache compiled; nothing of
// their last use may leak into the next: not a binding, not a half-read
// result, not the lock such a result holds.
TEST_F(Sqlite, KeptStatementsComeBackResetAndUnbound) {
  {
    auto sel = conn.prepare("SELECT ?1");
    ASSERT_TRUE(sel);
    sel->bind(1, "secret");
    ASSERT_TRUE(*sel->step());
    EXPECT_EQ(*sel->col_text(0), "secret");
  }
  {
    auto again = conn.prepare("SELECT ?1");
    ASSERT_TRUE(again && *again->step());
    EXPECT_FALSE(again->col_text(0));  // NULL: the old binding is gone
  }

  ASSERT_TRUE(conn.exec("INSERT INTO t VALUES (x'01', 'a', 1), (x'02', 'b', 2)"));
  {
    auto half = conn.prepare("SELECT s FROM t ORDER BY n");
    ASSERT_TRUE(half && *half->step());
    EXPECT_EQ(*half->col_text(0), "a");
    // The same text while the first is still in use is a statement of its own.
    auto second = conn.prepare("SELECT s FROM t ORDER BY n");
    ASSERT_TRUE(second && *second->step() && *second->step());
    EXPECT_EQ(*second->col_text(0), "b");
    EXPECT_EQ(*half->col_text(0), "a");
  }
  {
    auto fresh = conn.prepare("SELECT s FROM t ORDER BY n");
    ASSERT_TRUE(fresh && *fresh->step());
    EXPECT_EQ(*fresh->col_text(0), "a");  // from the first row again
  }
  // A statement still reading a table would make this fail as locked.
  auto dropped = conn.exec("DROP TABLE t");
  ASSERT_TRUE(dropped) << dropped.error().to_string();

  // A kept statement follows the schema it runs against.
  ASSERT_TRUE(conn.exec("CREATE TABLE t (s TEXT, n INTEGER, extra TEXT)"));
  ASSERT_TRUE(conn.exec("INSERT INTO t VALUES ('c', 3, 'z')"));
  auto after = conn.prepare("SELECT s FROM t ORDER BY n");
  ASSERT_TRUE(after && *after->step());
  EXPECT_EQ(*after->col_text(0), "c");
}

TEST_F(Sqlite, ManyTextsAndStatementsOutlivingTheirConnection) {
  // More distinct texts than the cache keeps, each used twice.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 200; ++i) {
      auto st = conn.prepare("SELECT " + std::to_string(i) + " + ?1");
      ASSERT_TRUE(st);
      st->bind(1, std::int64_t{round});
      ASSERT_TRUE(*st->step());
      EXPECT_EQ(*st->col_int(0), i + round);
    }
  }
  // Moving the connection keeps its statements usable; closing it while one
  // is still held leaves that one to be finalised by its holder.
  sql::Connection moved = std::move(conn);
  auto held = moved.prepare("SELECT 7");
  ASSERT_TRUE(held);
  auto kept = moved.prepare("SELECT 8");
  ASSERT_TRUE(kept && *kept->step());
  kept = std::move(*held);
  ASSERT_TRUE(*kept->step());
  EXPECT_EQ(*kept->col_int(0), 7);
  moved.close();
}
