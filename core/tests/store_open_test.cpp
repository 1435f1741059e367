/*
 * Checks how a store file is opened, refused, locked and emptied, and then the SQLite wrapper the
 * store is built on. The opening tests look at the result from outside, through file modes, the
 * log file beside the database and the error prefix, as well as through queries on the store's own
 * connection. Since one file admits one store at a time, tests that open it again first let the
 * earlier store go out of scope. The wrapper tests use a small table of their own, and its column
 * types decide which values keep an unexpected storage class.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <sqlite3.h>

#include "store/sqlite.h"
#include "store/vault_store.h"
#include "store_test_util.h"

using namespace gorv::store;
using namespace gorv::store::testing;

namespace {

// Serves both as the expected schema and as the list total_rows walks, so a new table has to be
// entered here and in the row count of the reset test.
const std::set<std::string> kTables = {"accounts", "devices",          "vaults",             "items",    "grants",
                                       "audit_log", "generator_drafts", "trusted_workspaces", "sync_meta"};

std::set<std::string> schema_names(VaultStore& s, const char* type) {
  std::set<std::string> out;
  // Names beginning with sqlite_ belong to SQLite itself, such as the automatic indexes behind
  // primary keys, and would upset the comparison.
  auto st = s.connection().prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'");
  EXPECT_TRUE(st);
  st->bind(1, type);
  while (*st->step()) out.insert(*st->col_text(0));
  return out;
}

std::int64_t total_rows(VaultStore& s) {
  std::int64_t n = 0;
  // A table name cannot be a bound parameter, so it is joined into the text; the names come from
  // the constant above.
  for (const auto& t : kTables) n += scalar(s, "SELECT COUNT(*) FROM " + t);
  return n;
}

}  // namespace

TEST(StoreOpen, CreatesPrivateFolderAndFileWithTheWholeSchema) {
  TempDir tmp;
  // Neither of the two levels exists yet, so open has to create the parents as well.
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
  // This setting belongs to the connection and not to the file, so it must be asked through the
  // store's own connection.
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
    // The inner scope closes the first store; while it lived, the second open would be refused.
    auto store = open_store(db);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(store.append_audit("user", "e", {}, {}, {}, {}, 200, "{}"));
  }
  auto again = open_store(db);
  EXPECT_EQ(scalar(again, "SELECT COUNT(*) FROM audit_log"), 3);
  // On success the check answers how many entries it went through, here the three written before
  // the reopening.
  auto verified = again.verify_audit_chain();
  ASSERT_TRUE(verified) << verified.error().to_string();
  EXPECT_EQ(*verified, 3);
}

TEST(StoreOpen, FailuresNameTheirKind) {
  TempDir tmp;
  const auto blocker = tmp.file("plain-file");
  // The unnamed stream is closed at the end of the statement, so the content is on file before any
  // open looks at it.
  std::ofstream(blocker) << "x";
  const auto junk = tmp.file("junk.db");
  std::ofstream(junk) << std::string(4096, 'J');

  struct Case {
    std::string path;
    const char* prefix;
  };
  // The length 11 counts the NUL between "bad" and "name.db", so the whole name reaches open.
  // Built without a length, the string would end at "bad", which is a usable file name.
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

TEST(StoreOpen, FoldersThatExistedKeepTheirModeAndOnlyAVaultIsTightened) {
  TempDir tmp;
  struct Case {
    const char* what;
    unsigned folder_mode;  // of the existing folder holding the file
    const char* content;   // of an existing file; nullptr: no file yet
    bool opens;
    unsigned file_mode_after;
  };
  const Case cases[] = {
      // Shaped like the system's temporary folder: sticky and open to all.
      {"new file in a shared folder", 01777, nullptr, true, 0600},
      {"new file in a readable folder", 0755, nullptr, true, 0600},
      {"existing vault left readable", 0755, "vault", true, 0600},
      {"existing file that is no vault", 0755, "not a database, just text that is long enough", false, 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The description doubles as the folder name, so it must differ from case to case.
    const std::filesystem::path folder = tmp.path() / c.what;
    std::filesystem::create_directory(folder);
    // create_directory is subject to the umask and sets no sticky bit, so the mode is set
    // explicitly.
    ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
    const std::string db = (folder / "holdmere.db").string();
    // The word "vault" is not written to the file; it asks for a real store, which is made and
    // closed at once and then opened up to 0644.
    if (c.content != nullptr && std::string(c.content) == "vault") {
      { auto made = open_store(db); }
      ASSERT_EQ(::chmod(db.c_str(), 0644), 0);
    } else if (c.content != nullptr) {
      std::ofstream(db) << c.content;
      ASSERT_EQ(::chmod(db.c_str(), 0644), 0);
    }
    {
      // The store stays open through the checks below, because SQLite removes the log file when
      // the last connection closes cleanly.
      auto s = VaultStore::open(db);
      EXPECT_EQ(s.has_value(), c.opens);
      // The log file is created now, with the file's mode at that time.
      if (s) {
        ASSERT_TRUE(s->append_audit("user", "x", {}, {}, {}, {}, {}, "{}"));
      }
      EXPECT_EQ(mode_of(folder), c.folder_mode & 0777);
      // mode_of is compared on the nine permission bits only. The sticky bit of 01777 needs this
      // second look with the wider mask 07777.
      struct stat st {};
      ASSERT_EQ(::stat(folder.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.folder_mode);
      // The refused file must still be 0644, so the mode may be tightened only once the content
      // has proved to be a database.
      EXPECT_EQ(mode_of(db), c.file_mode_after);
      if (c.opens) {
        EXPECT_EQ(mode_of(db + "-wal"), 0600u);
      }
    }
  }
}

TEST(StoreOpen, ANonRegularFileIsRefusedUntouched) {
  // A FIFO would block the open for ever and a device is no vault: neither
  // may have its mode changed or log files created beside it.
  TempDir tmp;
  const std::string fifo = tmp.file("pipe.db");
  // The mode given here passes through the umask, so the 0644 expected below needs a umask, such
  // as 022, that clears none of these bits.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  auto s = VaultStore::open(fifo);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().to_string().starts_with("database error: ")) << s.error().to_string();
  EXPECT_EQ(mode_of(fifo), 0644u);
  EXPECT_FALSE(std::filesystem::exists(fifo + "-wal"));
  EXPECT_EQ(mode_of(tmp.path()), 0700u);  // as mkdtemp made it
}

TEST(StoreOpen, OneStoreAtATimePerFile) {
  TempDir tmp;
  const std::string db = tmp.file("holdmere.db");
  const std::string link = tmp.file("alias.db");
  {
    auto first = open_store(db);
    // Both names lead to the same file, so a hold kept by path alone would let the second name
    // through.
    std::filesystem::create_hard_link(db, link);
    for (const auto& path : {db, link}) {
      auto second = VaultStore::open(path);
      ASSERT_FALSE(second) << path;
      EXPECT_EQ(second.error().to_string(),
                "io error: the vault file is open elsewhere (another handle or program holds it)");
    }
    // Moving the store moves its hold on the file with it.
    VaultStore moved = std::move(first);
    EXPECT_FALSE(VaultStore::open(db));
    ASSERT_TRUE(moved.append_audit("user", "x", {}, {}, {}, {}, {}, "{}"));
  }
  // Dropped, it lets go.
  auto again = VaultStore::open(link);
  ASSERT_TRUE(again) << again.error().to_string();
  // The row was appended under the other name. SQLite names its log after the path, so the row is
  // visible here because closing the first store folded the log into the shared file.
  EXPECT_EQ(scalar(*again, "SELECT COUNT(*) FROM audit_log"), 1);
}

TEST(StoreReset, EmptiesEveryTableAndWorksOnAnEmptyStore) {
  TempDir tmp;
  auto store = open_store(tmp.file("v.db"));
  // Every table is empty at this point, and a reset with nothing to delete has to succeed.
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
  // Eight rows from the script and one audit entry give one row for each of the nine tables.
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
    // The NOT NULL on b turns an unwanted NULL into a failed insert. Column b keeps whatever class
    // it is given, while n converts only what fits an integer without loss.
    ASSERT_TRUE(conn.exec("CREATE TABLE t (b BLOB NOT NULL, s TEXT, n INTEGER)"));
  }
  TempDir tmp;
  // Declared after tmp, so the connection is closed before the folder object goes away.
  sql::Connection conn;
};

TEST_F(Sqlite, EmptyBlobsAndTextsBindAsEmptyNotNull) {
  auto ins = conn.prepare("INSERT INTO t (b, s, n) VALUES (?1, ?2, ?3)");
  ASSERT_TRUE(ins);
  // An empty span or view may hold a null pointer, which SQLite's bind calls take as NULL. For b
  // that would break the NOT NULL rule, and for s the typeof below would say "null".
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
  // The number is 2^32, one more than 32 unsigned bits can hold, so col_u32 must refuse it while
  // col_u64 returns it whole.
  ASSERT_TRUE(conn.exec("INSERT INTO t VALUES (x'01', NULL, 4294967296)"));
  ASSERT_TRUE(conn.exec("INSERT INTO t VALUES ('text in a blob column', 'x', -1)"));
  // 1.5 has no exact integer form, so SQLite stores it as REAL despite the column's type, and the
  // integer read must fail instead of rounding.
  ASSERT_TRUE(conn.exec("INSERT INTO t VALUES (x'02', 'y', 1.5)"));
  // The checks below go row by row, so the rows have to come back in the order they were inserted.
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

TEST_F(Sqlite, RowReadsReportTheFirstFaultyColumnInOrder) {
  struct Case {
    const char* values;
    const char* fault;  // nullptr: the row reads
  };
  // The columns b, s and n have the indexes 0, 1 and 2. The third case is faulty at 0 and at 2 and
  // must name 0.
  const Case cases[] = {
      {"x'0102', 'a', 7", nullptr},
      {"x'01', NULL, 1.5", "at index 1"},  // the later fault in n is not the one told
      {"'text', 'a', 1.5", "at index 0"},
      {"x'01', 'a', 1.5", "at index 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values);
    ASSERT_TRUE(conn.exec("DELETE FROM t"));
    // The values are joined in as SQL literals because their storage class is what is tested:
    // x'..' stays a blob and '..' a text.
    ASSERT_TRUE(conn.exec((std::string("INSERT INTO t VALUES (") + c.values + ")").c_str()));
    auto sel = conn.prepare("SELECT b, s, n FROM t");
    ASSERT_TRUE(sel && *sel->step());
    auto row = sel->row<std::vector<std::uint8_t>, std::string, std::int64_t>();
    if (c.fault == nullptr) {
      ASSERT_TRUE(row) << row.error().to_string();
      EXPECT_EQ(*row, std::make_tuple(std::vector<std::uint8_t>{1, 2}, std::string("a"), std::int64_t{7}));
      continue;
    }
    ASSERT_FALSE(row);
    EXPECT_NE(row.error().to_string().find(c.fault), std::string::npos) << row.error().to_string();
  }
}

TEST_F(Sqlite, ReadIntoPlacesStopsAtTheFault) {
  ASSERT_TRUE(conn.exec("INSERT INTO t VALUES (x'01', NULL, 5)"));
  // Column n is chosen twice, so that a readable value stands behind the NULL and would show if
  // reading went on.
  auto sel = conn.prepare("SELECT n, s, n, b FROM t");
  ASSERT_TRUE(sel && *sel->step());
  std::uint32_t first = 0;
  std::optional<std::string> text = "kept";
  std::int64_t after = -1;
  // The first argument is the index to start at, and each further argument takes the next column:
  // n goes to first, s to text.
  ASSERT_TRUE(sel->read(0, first, text));
  EXPECT_EQ(first, 5u);
  EXPECT_EQ(text, std::nullopt);  // NULL in an optional column
  std::string required = "kept";
  gorv::common::SecureBytes blob;
  // Starting at 1, the NULL meets a plain string, which cannot hold it. The call ends there, and
  // neither that target nor the later ones are changed.
  EXPECT_FALSE(sel->read(1, required, after, blob));
  EXPECT_EQ(required, "kept");
  EXPECT_EQ(after, -1);  // nothing read past the faulty column
}

TEST_F(Sqlite, TransactionRollsBackUnlessCommitted) {
  {
    auto tx = sql::Transaction::begin(conn);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn.exec("INSERT INTO t VALUES (x'01', 'a', 1)"));
  }
  {
    // SQLite does not nest BEGIN, so this succeeds only because leaving the block above ended the
    // first transaction.
    auto tx = sql::Transaction::begin(conn);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn.exec("INSERT INTO t VALUES (x'02', 'b', 2)"));
    ASSERT_TRUE(tx->commit());
  }
  auto sel = conn.prepare("SELECT group_concat(s) FROM t");
  ASSERT_TRUE(sel && *sel->step());
  // Had the first insert survived, the joined text would also contain "a".
  EXPECT_EQ(*sel->col_text(0), "b");
}

TEST_F(Sqlite, BindFailureIsReportedByStep) {
  auto ins = conn.prepare("INSERT INTO t (b) VALUES (?1)");
  ASSERT_TRUE(ins);
  // The chained call hands back no result to test, so the statement keeps the error and the next
  // step reports it.
  ins->bind(5, std::int64_t{1});  // no such parameter
  auto r = ins->step();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("database error: "));
}
