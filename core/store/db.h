// VaultStore: one open vault file. It owns the SQLite connection, the
// optional unlocked state (keys and the decrypted item index) and the
// optional pending master-password change. The store has no lock of its own:
// the command layer holds its handle's mutex for the whole of each call, which
// is also why SQLite is opened without its internal mutex.
//
// The methods are grouped by concern; each group lives in its own
// db_<concern>.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/errors.h"
#include "store/pending_change.h"
#include "store/sqlite.h"

namespace gorv::store {


using AuditHash = std::array<std::uint8_t, 32>;

class VaultStore {
 public:
  // ---- Opening and reset (db_schema.cpp) ----------------------------------
  // Creates the parent folder (0700) and the file (0600) when missing, then
  // runs the pragmas and the create-if-missing schema.
  static StoreResult<VaultStore> open(std::string_view path);
  // Drops the unlocked state and any pending change, then empties all nine
  // tables in one transaction and vacuums the file.
  StoreResult<void> reset_local_vault();

  VaultStore(VaultStore&&) noexcept;
  VaultStore& operator=(VaultStore&&) noexcept;
  VaultStore(const VaultStore&) = delete;
  VaultStore& operator=(const VaultStore&) = delete;
  ~VaultStore();

  // ---- Audit chain (db_audit.cpp) -------------------------------------------
  // Works locked or unlocked; returns the new row's seq.
  StoreResult<std::int64_t> append_audit(std::string_view actor, std::string_view event_type,
                                         const std::optional<std::string>& item_id,
                                         const std::optional<std::string>& target_host,
                                         const std::optional<std::string>& http_method,
                                         const std::optional<std::string>& http_path,
                                         std::optional<std::int64_t> status_code, std::string_view detail_json);
  static AuditHash compute_audit_hash(std::int64_t seq, std::string_view event_id, std::int64_t ts,
                                      std::string_view actor, std::string_view event_type,
                                      const std::optional<std::string>& item_id,
                                      const std::optional<std::string>& target_host,
                                      const std::optional<std::string>& http_method,
                                      const std::optional<std::string>& http_path,
                                      std::optional<std::int64_t> status_code, std::string_view detail_json,
                                      std::span<const std::uint8_t> prev_hash);
  // Number of rows checked, or "audit chain integrity violation at seq N".
  StoreResult<std::int64_t> verify_audit_chain();

  // ---- Lock state (db_state.cpp) --------------------------------------------
  // Drops the unlocked state and any pending password change; never fails.
  void lock() noexcept;
  bool has_pending_password_change() const noexcept { return pending_change_.has_value(); }

  // The connection, for the store's own modules and white-box tests.
  sql::Connection& connection() noexcept { return conn_; }

 private:
  explicit VaultStore(sql::Connection conn) noexcept;

  sql::Connection conn_;
  std::optional<PendingPasswordChange> pending_change_;
};

}  // namespace gorv::store
