// import_bitwarden and preview_bitwarden through gorv_call, as the app sends
// them. The vault file is inspected with SQLite directly, beside the open
// handle, to see what the commands stored and which audit rows they wrote.
#include <sqlite3.h>

#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/bitwarden_fixtures.h"
#include "support/ffi_client.h"

namespace {

using gorv::testing::bitwarden_data;
using gorv::testing::bitwarden_protected_fixtures;
using gorv::testing::FfiSession;
using gorv::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using json = nlohmann::json;

constexpr std::string_view kAccountRestricted =
    "检测到未设密码的 Bitwarden 账户绑定加密 JSON（Account-restricted）。请在 Bitwarden 导出时选择「.json（未加密）」或「.json（受密码保护）」或「.csv」";

class BitwardenCommands : public ::testing::Test {
 protected:
  BitwardenCommands() : db_path_((dir_.path() / "holdmere.db").string()), s_(gorv::testing::ffi_api(), db_path_) {}

  // Account creation leaves the vault unlocked, so each test can import without a further step.
  void SetUp() override {
    s_.ok("init_account", {{"email", "ada@example.com"}, {"master_password", "Correct-Horse-Battery-Staple-42"}});
  }

  // One integer from SQL run on the vault file through a second connection.
  std::int64_t scalar(const std::string& sql) const {
    sqlite3* db = nullptr;
    // -1 survives a failed open, a failed prepare and a query without a row. No count can be -1,
    // so such failures show up as a mismatch and not as an empty table.
    std::int64_t v = -1;
    if (sqlite3_open_v2(db_path_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
        v = sqlite3_column_int64(st, 0);
      }
      sqlite3_finalize(st);
    }
    // The connection is closed even after a failed open, because SQLite normally hands back a
    // handle in that case too.
    sqlite3_close(db);
    return v;
  }
  // Without SQLITE_OPEN_CREATE a missing vault file is an error, not a new empty database. The
  // ASSERT leaves this function alone, so the calling test goes on after a failed open.
  void exec(const std::string& sql) const {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db_path_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
  }
  std::int64_t item_rows() const { return scalar("SELECT count(*) FROM items"); }
  std::int64_t import_audit_rows() const {
    return scalar("SELECT count(*) FROM audit_log WHERE event_type = 'import_bitwarden'");
  }
  // Counts events of every type, unlike the count above, so the preview test compares it with a
  // value taken at its start.
  std::int64_t audit_rows() const { return scalar("SELECT count(*) FROM audit_log"); }

  TempDir dir_;
  std::string db_path_;
  FfiSession s_;
};

// The kinds add up to the total: 4 logins, 2 notes, 2 SSH entries, 2 cards and 1 identity make 11.
// The TOTP count stays outside the sum, because those 2 belong to items already counted.
json fixture_preview(const char* format, bool encrypted) {
  return {{"format", format},   {"encrypted", encrypted}, {"needs_password", false}, {"total_items", 11},
          {"login_count", 4},   {"totp_count", 2},        {"note_count", 2},         {"ssh_count", 2},
          {"card_count", 2},    {"identity_count", 1}};
}

TEST_F(BitwardenCommands, ImportStoresEveryItemAndWritesOneAuditRow) {
  const auto data = s_.ok("import_bitwarden", {{"content", bitwarden_data("plain_export.json")}});
  EXPECT_EQ(data, (json{{"imported_count", 11}, {"preview", fixture_preview("json", false)}}));
  EXPECT_EQ(item_rows(), 11);
  EXPECT_EQ(scalar("SELECT count(*) FROM items i JOIN vaults v ON v.vault_id = i.vault_id "
                   "WHERE v.vault_type = 'personal'"),
            11);
  ASSERT_EQ(import_audit_rows(), 1);
  // The detail column is matched as an exact string, so its key order and lack of spaces are part
  // of the check. The null columns show that the row describes the whole import, not one item or
  // request.
  EXPECT_EQ(scalar("SELECT count(*) FROM audit_log WHERE event_type = 'import_bitwarden' AND actor = 'app' "
                   "AND status_code = 200 AND item_id IS NULL AND target_host IS NULL AND http_method IS NULL "
                   "AND http_path IS NULL "
                   "AND detail_json = '{\"format\":\"json\",\"imported_count\":11,\"totp_count\":2}'"),
            1);

  // A second import adds new items; nothing is matched or replaced.
  s_.ok("import_bitwarden", {{"content", "type,name\nlogin,a\nnote,b"}});
  // 11 from the fixture plus 2 CSV rows.
  EXPECT_EQ(item_rows(), 13);
  EXPECT_EQ(import_audit_rows(), 2);
}

TEST_F(BitwardenCommands, PasswordProtectedExports) {
  const auto& fx = bitwarden_protected_fixtures();
  const std::string password = fx["password"];
  for (const char* name : {"pbkdf2", "argon2id"}) {
    const std::string content = fx["cases"][name]["export"].dump();
    // 0 on the first pass and 11 on the second; the three refused imports that follow must leave
    // it unchanged.
    const std::int64_t before = item_rows();
    EXPECT_EQ(s_.error("import_bitwarden", {{"content", content}}), "该 Bitwarden 备份已设密码保护，请输入导出密码");
    // A password of the wrong JSON type is treated as absent, so the reply asks for one.
    EXPECT_EQ(s_.error("import_bitwarden", {{"content", content}, {"password", 42}}),
              "该 Bitwarden 备份已设密码保护，请输入导出密码");
    EXPECT_EQ(s_.error("import_bitwarden", {{"content", content}, {"password", "wrong"}}),
              "Bitwarden 导出密码错误（校验失败）");
    EXPECT_EQ(item_rows(), before) << name;
    const auto data = s_.ok("import_bitwarden", {{"content", content}, {"password", password}});
    EXPECT_EQ(data, (json{{"imported_count", 11}, {"preview", fixture_preview("encrypted_json", true)}})) << name;
  }
  EXPECT_EQ(item_rows(), 22);
  EXPECT_EQ(scalar("SELECT count(*) FROM audit_log WHERE event_type = 'import_bitwarden' AND detail_json = "
                   "'{\"format\":\"encrypted_json\",\"imported_count\":11,\"totp_count\":2}'"),
            2);

  const std::string restricted = R"({"encrypted": true, "data": "2.a|b|c"})";
  EXPECT_EQ(s_.error("import_bitwarden", {{"content", restricted}}), kAccountRestricted);
  // Supplying a password does not change the outcome: this kind of export is refused with the same
  // message either way.
  EXPECT_EQ(s_.error("import_bitwarden", {{"content", restricted}, {"password", password}}), kAccountRestricted);
}

TEST_F(BitwardenCommands, PreviewStoresNothing) {
  const auto& fx = bitwarden_protected_fixtures();
  const std::int64_t audit_before = audit_rows();
  const std::string protected_export = fx["cases"]["pbkdf2"]["export"].dump();
  // Without a password the preview succeeds with zero counts and `needs_password` set, where the
  // import reports an error; a caller can use it to find out whether to ask.
  EXPECT_EQ(s_.ok("preview_bitwarden", {{"content", protected_export}}),
            (json{{"format", "encrypted_json"}, {"encrypted", true}, {"needs_password", true}, {"total_items", 0},
                  {"login_count", 0}, {"totp_count", 0}, {"note_count", 0}, {"ssh_count", 0}, {"card_count", 0},
                  {"identity_count", 0}}));
  EXPECT_EQ(s_.ok("preview_bitwarden", {{"content", protected_export}, {"password", std::string(fx["password"])}}),
            fixture_preview("encrypted_json", true));
  // The preview names the account-bound format, which the import refuses outright.
  EXPECT_EQ(s_.ok("preview_bitwarden", {{"content", R"({"encrypted": true})"}})["format"], "account_encrypted_json");
  EXPECT_EQ(s_.ok("preview_bitwarden", {{"content", bitwarden_data("plain_export.json")}}),
            fixture_preview("json", false));
  EXPECT_EQ(s_.error("preview_bitwarden", {{"content", protected_export}, {"password", "wrong"}}),
            "Bitwarden 导出密码错误（校验失败）");
  EXPECT_EQ(item_rows(), 0);
  EXPECT_EQ(audit_rows(), audit_before);

  // The preview needs no unlocked vault; the import does.
  s_.ok("lock");
  EXPECT_EQ(s_.ok("preview_bitwarden", {{"content", "type,name\nlogin,a"}})["total_items"], 1);
  EXPECT_EQ(s_.error("import_bitwarden", {{"content", "type,name\nlogin,a"}}), "vault is locked");
  EXPECT_EQ(item_rows(), 0);
  EXPECT_EQ(audit_rows(), audit_before);
}

TEST_F(BitwardenCommands, ArgumentAndReaderErrors) {
  for (const char* cmd : {"import_bitwarden", "preview_bitwarden"}) {
    EXPECT_EQ(s_.error(cmd, json::object()), "missing string argument `content`") << cmd;
    EXPECT_EQ(s_.error(cmd, {{"content", 5}}), "missing string argument `content`") << cmd;
    EXPECT_EQ(s_.error(cmd, nullptr), "missing string argument `content`") << cmd;
    EXPECT_EQ(s_.error(cmd, {{"content", " \n "}}), "文件内容为空") << cmd;
    // The leading U+FEFF keeps `{}` from being read as JSON, so the text is taken for CSV and
    // fails for want of a `type` column.
    EXPECT_EQ(s_.error(cmd, {{"content", "\ufeff{}"}}), "无效 Bitwarden CSV：缺少 `type` 列") << cmd;
    // `uris` is a number where a list belongs, which makes the reader fail right beside a
    // password; its message must not carry that password along.
    const std::string leak = R"({"items": [{"type": 1, "login": {"password": "hunter2-MARKER", "uris": 3}}]})";
    const std::string err = s_.error(cmd, {{"content", leak}});
    EXPECT_THAT(err, StartsWith("无效的 Bitwarden JSON: ")) << cmd;
    EXPECT_THAT(err, Not(HasSubstr("MARKER"))) << cmd;
  }
  EXPECT_EQ(item_rows(), 0);
}

TEST_F(BitwardenCommands, AFailedItemKeepsTheEarlierOnesAndWritesNoAuditRow) {
  // The third item's insert fails inside the store.
  exec("CREATE TRIGGER fail_third BEFORE INSERT ON items WHEN (SELECT count(*) FROM items) >= 2 "
       "BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  // The first two inserts see 0 and 1 existing rows and pass; the third sees 2 and is aborted.
  const std::string err =
      s_.error("import_bitwarden", {{"content", "type,name\nlogin,one\nlogin,two\nlogin,three\nlogin,four"}});
  EXPECT_THAT(err, StartsWith("database error: "));
  // The items do not share one transaction, so `one` and `two` stay. The audit row is not written
  // ahead of the items, so an import that stops halfway leaves none.
  EXPECT_EQ(item_rows(), 2);
  EXPECT_EQ(import_audit_rows(), 0);
}

}  // namespace
