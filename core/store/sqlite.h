// A thin RAII layer over SQLite 3 for the vault store. Statements are
// prepared per call and every value is bound as a parameter; column reads
// check the storage class so that a NULL or a wrongly typed value in a
// required column surfaces as a Database error instead of a silent default.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/secure.h"
#include "records/errors.h"

struct sqlite3;
struct sqlite3_stmt;

namespace gorv::store {

// The store answers in the records' error values.
using records::StoreError;
using records::StoreResult;

}  // namespace gorv::store

namespace gorv::store::sql {

class Statement;

class Connection {
 public:
  Connection() noexcept = default;
  // Opens with the given SQLITE_OPEN_* flags and the default VFS. A path with
  // an embedded NUL cannot be handed to SQLite and is refused.
  static StoreResult<Connection> open(std::string_view path, int flags);

  Connection(Connection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { close(); }

  void close() noexcept;
  bool is_open() const noexcept { return db_ != nullptr; }
  sqlite3* raw() const noexcept { return db_; }

  // Runs a batch of statements without parameters (schema, pragmas). Never
  // use it with text built from input.
  StoreResult<void> exec(const char* sql);
  StoreResult<Statement> prepare(std::string_view sql);
  std::int64_t changes() const noexcept;

  // The connection's last error as a Database error.
  StoreError error() const;

 private:
  explicit Connection(sqlite3* db) noexcept : db_(db) {}
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binding: parameters are 1-based. A failing bind is remembered and
  // reported by the next step(), so call sites stay linear.
  Statement& bind(int idx, std::int64_t v);
  Statement& bind(int idx, std::string_view text);
  Statement& bind(int idx, const char* text) { return bind(idx, std::string_view(text)); }
  Statement& bind(int idx, const std::string& text) { return bind(idx, std::string_view(text)); }
  Statement& bind_blob(int idx, std::span<const std::uint8_t> bytes);
  Statement& bind_null(int idx);
  Statement& bind(int idx, const std::optional<std::string>& text);
  Statement& bind(int idx, const std::optional<std::int64_t>& v);

  // true: a row is ready; false: the statement is done.
  StoreResult<bool> step();
  // Steps to completion, ignoring any rows.
  StoreResult<void> run();
  // Makes the statement ready to run again with new bindings (all cleared),
  // for loops that would otherwise prepare the same text once per row.
  void reset() noexcept;

  // Column reads, 0-based. Required readers fail on NULL or a wrong class.
  StoreResult<std::int64_t> col_int(int i) const;
  StoreResult<std::optional<std::int64_t>> col_opt_int(int i) const;
  StoreResult<std::uint16_t> col_u16(int i) const;
  StoreResult<std::uint32_t> col_u32(int i) const;
  StoreResult<std::uint64_t> col_u64(int i) const;
  StoreResult<std::string> col_text(int i) const;
  StoreResult<std::optional<std::string>> col_opt_text(int i) const;
  StoreResult<std::vector<std::uint8_t>> col_blob(int i) const;
  // Reuse-friendly forms for hot loops: the view is valid until the next
  // step(); the blob is copied into `out`, keeping its capacity.
  StoreResult<std::string_view> col_text_view(int i) const;
  StoreResult<void> col_blob_into(int i, std::vector<std::uint8_t>& out) const;
  // For columns whose bytes are secret or plaintext-adjacent.
  StoreResult<common::SecureBytes> col_blob_secure(int i) const;

  // Typed row reads: consecutive columns from `first` on, each read by the
  // reader its type names (std::int64_t, std::uint16_t/32/64, std::string,
  // std::string_view, the std::optional forms of the integer and the text,
  // byte vectors, common::SecureBytes), stopping at the first failure.
  //
  //   auto row = st.row<std::string, std::int64_t>();      // a tuple
  //   GORV_TRY(st.read(0, rec.id, rec.revision));         // into places
  template <class... T>
  StoreResult<void> read(int first, T&... out) const {
    StoreResult<void> status;
    int i = first;
    // Stops at the first column that fails; the result itself is in status.
    (void)((status = read_column(i++, out)) && ...);
    return status;
  }
  template <class... T>
  StoreResult<std::tuple<T...>> row(int first = 0) const {
    std::tuple<T...> out;
    auto status = std::apply([&](T&... places) { return read(first, places...); }, out);
    if (!status) return std::unexpected(std::move(status).error());
    return out;
  }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* st) noexcept : db_(db), st_(st) {}
  StoreResult<void> check_class(int i, int want, const char* what) const;
  void note_bind(int rc);

  template <class T>
  StoreResult<void> read_column(int i, T& out) const {
    auto assign = [&out](auto v) -> StoreResult<void> {
      if (!v) return std::unexpected(std::move(v).error());
      out = std::move(*v);
      return {};
    };
    if constexpr (std::is_same_v<T, std::int64_t>)
      return assign(col_int(i));
    else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>)
      return assign(col_opt_int(i));
    else if constexpr (std::is_same_v<T, std::uint16_t>)
      return assign(col_u16(i));
    else if constexpr (std::is_same_v<T, std::uint32_t>)
      return assign(col_u32(i));
    else if constexpr (std::is_same_v<T, std::uint64_t>)
      return assign(col_u64(i));
    else if constexpr (std::is_same_v<T, std::string>)
      return assign(col_text(i));
    else if constexpr (std::is_same_v<T, std::string_view>)
      return assign(col_text_view(i));
    else if constexpr (std::is_same_v<T, std::optional<std::string>>)
      return assign(col_opt_text(i));
    else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>)
      return col_blob_into(i, out);
    else if constexpr (std::is_same_v<T, common::SecureBytes>)
      return assign(col_blob_secure(i));
    else
      static_assert(sizeof(T) == 0, "no column reader for this type");
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
  std::optional<StoreError> bind_error_;
};

// BEGIN on construction (check ok()), ROLLBACK in the destructor unless
// commit() succeeded.
class Transaction {
 public:
  static StoreResult<Transaction> begin(Connection& conn);
  Transaction(Transaction&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() { rollback(); }

  // On failure the transaction is rolled back.
  StoreResult<void> commit();
  void rollback() noexcept;

 private:
  explicit Transaction(Connection& conn) noexcept : conn_(&conn) {}
  Connection* conn_;
};

}  // namespace gorv::store::sql
