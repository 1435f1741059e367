/*
 * Opens SQLite connections, runs statements on them and turns SQLite result codes into StoreResult
 * errors. A Connection owns the handle and hands out Statements, which keep a plain pointer to it
 * for their error messages. Values go in through the bind calls, step moves from row to row, and
 * the column readers check index and storage class before they hand a value out, so they belong
 * after a step that returned true. A Transaction brackets such work on one connection and rolls
 * back unless it was committed.
 */
#include "store/sqlite.h"

#include <limits>

#include <sqlite3.h>

#include "common/try.h"

namespace gorv::store::sql {

namespace {

// SQLite leaves the handle null when it cannot allocate one, so there is no message to ask for.
// Otherwise sqlite3_errmsg describes the latest failed call on the connection, so this has to run
// before another call replaces it.
StoreError db_error(sqlite3* db) {
  if (db == nullptr) return StoreError::database("out of memory");
  return StoreError::database(sqlite3_errmsg(db));
}

const char* class_name(int cls) {
  switch (cls) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

}  // namespace

// ---- Connection ------------------------------------------------------------

StoreResult<Connection> Connection::open(std::string_view path, int flags) {
  // SQLite reads the path as a C string, so "a.db" followed by a NUL and "x" would open a.db
  // instead of being rejected.
  if (path.find('\0') != std::string_view::npos)
    return std::unexpected(StoreError::database("path contains a NUL character"));
  const std::string p(path);
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(p.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still return a handle; its message is read first, because the handle must
    // then be closed even though the open failed.
    StoreError e = db != nullptr ? db_error(db) : StoreError::database(sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return std::unexpected(std::move(e));
  }
  return Connection(db);
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = other.db_;
    other.db_ = nullptr;
  }
  return *this;
}

void Connection::close() noexcept {
  if (db_ != nullptr) {
    // Every Statement is finalised by its own destructor before this runs in
    // the store's code paths; close_v2 copes with stragglers regardless.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

StoreResult<void> Connection::exec(const char* sql) {
  char* msg = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    StoreError e = StoreError::database(msg != nullptr ? msg : sqlite3_errstr(rc));
    sqlite3_free(msg);
    return std::unexpected(std::move(e));
  }
  return {};
}

StoreResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  // The length is passed along, so the text need not end in a NUL. The tail pointer is null:
  // SQLite compiles the first statement and anything after it is ignored without an error.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(st);
    return std::unexpected(db_error(db_));
  }
  return Statement(db_, st);
}

std::int64_t Connection::changes() const noexcept { return sqlite3_changes64(db_); }

StoreError Connection::error() const { return db_error(db_); }

// ---- Statement -------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), st_(other.st_), bind_error_(std::move(other.bind_error_)) {
  other.st_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(st_);
    db_ = other.db_;
    st_ = other.st_;
    bind_error_ = std::move(other.bind_error_);
    other.st_ = nullptr;
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(st_); }

void Statement::note_bind(int rc) {
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = db_error(db_);
}

Statement& Statement::bind(int idx, std::int64_t v) {
  note_bind(sqlite3_bind_int64(st_, idx, v));
  return *this;
}

Statement& Statement::bind(int idx, std::string_view text) {
  // A null data pointer would bind NULL: empty texts need a real pointer.
  const char* data = text.data() != nullptr ? text.data() : "";
  // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's text may go away before step
  // runs.
  note_bind(sqlite3_bind_text64(st_, idx, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind_blob(int idx, std::span<const std::uint8_t> bytes) {
  // Same trap as texts: an empty blob must stay a zero-length BLOB, not NULL.
  if (bytes.empty()) {
    note_bind(sqlite3_bind_zeroblob(st_, idx, 0));
  } else {
    note_bind(sqlite3_bind_blob64(st_, idx, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
  }
  return *this;
}

Statement& Statement::bind_null(int idx) {
  note_bind(sqlite3_bind_null(st_, idx));
  return *this;
}

Statement& Statement::bind(int idx, const std::optional<std::string>& text) {
  return text ? bind(idx, std::string_view(*text)) : bind_null(idx);
}

Statement& Statement::bind(int idx, const std::optional<std::int64_t>& v) {
  return v ? bind(idx, *v) : bind_null(idx);
}

StoreResult<bool> Statement::step() {
  // An unbound parameter reads as NULL in SQLite, so stepping after a failed bind could write a
  // NULL unnoticed. The error stays until reset clears it.
  if (bind_error_) return std::unexpected(*bind_error_);
  const int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(db_error(db_));
}

StoreResult<void> Statement::run() {
  for (;;) {
    auto r = step();
    GORV_TRY(r);
    if (!*r) return {};
  }
}

void Statement::reset() noexcept {
  // sqlite3_reset keeps the bindings, hence the separate clear. Its return code repeats the error
  // of the last step, which step has already reported, so it is dropped.
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
  bind_error_.reset();
}

StoreResult<void> Statement::check_class(int i, int want, const char* what) const {
  if (i < 0 || i >= sqlite3_column_count(st_))
    return std::unexpected(StoreError::database("column index " + std::to_string(i) + " out of range"));
  const int got = sqlite3_column_type(st_, i);
  if (got == want) return {};
  const char* name = sqlite3_column_name(st_, i);
  return std::unexpected(StoreError::database(std::string("invalid column type ") + class_name(got) + " at index " +
                                              std::to_string(i) + ", name " + (name != nullptr ? name : "?") +
                                              ", expected " + what));
}

StoreResult<std::int64_t> Statement::col_int(int i) const {
  GORV_TRY(check_class(i, SQLITE_INTEGER, "INTEGER"));
  return sqlite3_column_int64(st_, i);
}

StoreResult<std::optional<std::int64_t>> Statement::col_opt_int(int i) const {
  // An index out of range skips this NULL test and falls through to col_int, which reports it as
  // an error rather than as an absent value.
  if (i >= 0 && i < sqlite3_column_count(st_) && sqlite3_column_type(st_, i) == SQLITE_NULL)
    return std::optional<std::int64_t>{};
  auto v = col_int(i);
  GORV_TRY(v);
  return std::optional<std::int64_t>(*v);
}

namespace {
template <class U>
StoreResult<U> narrow_unsigned(StoreResult<std::int64_t> v, int i) {
  GORV_TRY(v);
  // The negative test comes first because the cast would turn -1 into a huge unsigned value. For
  // std::uint16_t, 65535 passes and 65536 fails; for std::uint64_t just the negative values fail.
  if (*v < 0 || static_cast<std::uint64_t>(*v) > std::numeric_limits<U>::max())
    return std::unexpected(StoreError::database("integer " + std::to_string(*v) + " out of range at index " +
                                                std::to_string(i)));
  return static_cast<U>(*v);
}
}  // namespace

StoreResult<std::uint16_t> Statement::col_u16(int i) const { return narrow_unsigned<std::uint16_t>(col_int(i), i); }
StoreResult<std::uint32_t> Statement::col_u32(int i) const { return narrow_unsigned<std::uint32_t>(col_int(i), i); }
StoreResult<std::uint64_t> Statement::col_u64(int i) const { return narrow_unsigned<std::uint64_t>(col_int(i), i); }

StoreResult<std::string> Statement::col_text(int i) const {
  GORV_TRY(check_class(i, SQLITE_TEXT, "TEXT"));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
  // The byte count is asked for after the text, since fetching the text may convert its encoding
  // and change the length. Using it keeps any NUL inside the text.
  const int n = sqlite3_column_bytes(st_, i);
  return p != nullptr ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

StoreResult<std::optional<std::string>> Statement::col_opt_text(int i) const {
  if (i >= 0 && i < sqlite3_column_count(st_) && sqlite3_column_type(st_, i) == SQLITE_NULL)
    return std::optional<std::string>{};
  auto v = col_text(i);
  GORV_TRY(v);
  return std::optional<std::string>(std::move(*v));
}

StoreResult<std::vector<std::uint8_t>> Statement::col_blob(int i) const {
  GORV_TRY(check_class(i, SQLITE_BLOB, "BLOB"));
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st_, i));
  const int n = sqlite3_column_bytes(st_, i);
  // SQLite returns a null pointer for a zero-length BLOB, so that is an empty value here and not
  // an error.
  if (p == nullptr || n <= 0) return std::vector<std::uint8_t>{};
  return std::vector<std::uint8_t>(p, p + n);
}

StoreResult<std::string_view> Statement::col_text_view(int i) const {
  GORV_TRY(check_class(i, SQLITE_TEXT, "TEXT"));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
  const int n = sqlite3_column_bytes(st_, i);
  return p != nullptr ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}

StoreResult<void> Statement::col_blob_into(int i, std::vector<std::uint8_t>& out) const {
  GORV_TRY(check_class(i, SQLITE_BLOB, "BLOB"));
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st_, i));
  const int n = sqlite3_column_bytes(st_, i);
  if (p == nullptr || n <= 0) {
    out.clear();
  } else {
    out.assign(p, p + n);
  }
  return {};
}

StoreResult<common::SecureBytes> Statement::col_blob_secure(int i) const {
  GORV_TRY(check_class(i, SQLITE_BLOB, "BLOB"));
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st_, i));
  const int n = sqlite3_column_bytes(st_, i);
  if (p == nullptr || n <= 0) return common::SecureBytes{};
  return common::SecureBytes(p, p + n);
}

// ---- Transaction -----------------------------------------------------------

StoreResult<Transaction> Transaction::begin(Connection& conn) {
  // A deferred BEGIN takes no lock; SQLite acquires one at the first read or write, so a busy
  // database can show up as an error later than here.
  GORV_TRY(conn.exec("BEGIN DEFERRED"));
  return Transaction(conn);
}

StoreResult<void> Transaction::commit() {
  if (conn_ == nullptr) return std::unexpected(StoreError::database("transaction already finished"));
  auto r = conn_->exec("COMMIT");
  if (!r) {
    // A COMMIT that fails because the database is busy leaves the transaction open, so it is ended
    // here; the commit error is what the caller gets.
    rollback();
    return r;
  }
  // Clearing the pointer turns the destructor's rollback into a no-op and makes a second commit an
  // error.
  conn_ = nullptr;
  return {};
}

void Transaction::rollback() noexcept {
  if (conn_ == nullptr) return;
  // Only roll back when a transaction is still open: a failed COMMIT may have
  // ended it already, and a stray ROLLBACK would just add an error.
  if (sqlite3_get_autocommit(conn_->raw()) == 0) sqlite3_exec(conn_->raw(), "ROLLBACK", nullptr, nullptr, nullptr);
  conn_ = nullptr;
}

}  // namespace gorv::store::sql
