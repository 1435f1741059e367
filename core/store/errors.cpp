/*
 * Turns failures from SQLite, the system and the JSON library into StoreError values, and gives
 * each kind of error its readable text.
 */
#include "store/errors.h"

#include <sqlite3.h>

namespace gorv::store {

StoreError StoreError::from_sqlite(int rc, sqlite3* db) {
  const char* msg = nullptr;
  // sqlite3_errmsg describes the connection's latest failure in detail, but is of use only while
  // the connection still reports one; otherwise the general text for rc is taken.
  if (db != nullptr && sqlite3_errcode(db) != SQLITE_OK) msg = sqlite3_errmsg(db);
  if (msg == nullptr) msg = sqlite3_errstr(rc);
  return database(msg != nullptr ? msg : "unknown error");
}

StoreError StoreError::from_io(const std::error_code& ec) { return io(ec.message()); }

StoreError StoreError::from_json_exception(const std::exception& e) {
  std::string_view text = e.what();
  // "[json.exception.parse_error.101] parse error at ...; last read: '...'"
  if (text.starts_with("[json.exception.")) {
    if (const auto close = text.find("] "); close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  // What follows quotes the input, so the cut keeps document content out of the error text.
  if (const auto snippet = text.find("; last read:"); snippet != std::string_view::npos) text = text.substr(0, snippet);
  return serialization(std::string(text));
}

std::string StoreError::to_string() const {
  switch (kind_) {
    case Kind::Crypto: return "crypto error: " + text_;
    case Kind::Database: return "database error: " + text_;
    case Kind::Io: return "io error: " + text_;
    case Kind::Serialization: return "serialization error: " + text_;
    case Kind::VaultLocked: return "vault is locked";
    case Kind::AccountAlreadyInitialized: return "account already initialized";
    case Kind::AccountNotFound: return "account not found";
    case Kind::NotFound: return "item or vault not found: " + text_;
    case Kind::AuditChainViolation: return "audit chain integrity violation at seq " + text_;
    case Kind::InvalidShareBundle: return "invalid share bundle: " + text_;
    case Kind::Message: return text_;
  }
  // Reached only if kind_ holds a value outside the enum.
  return text_;
}

}  // namespace gorv::store
