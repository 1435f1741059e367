// Opening the vault file, its schema and the local reset.
#include <sys/stat.h>

#include <cerrno>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <sqlite3.h>

#include "store/vault_store.h"
#include "common/try.h"

namespace gorv::store {

namespace {

// The pragmas come first: WAL must be set before any table is touched, and
// secure_delete makes deleted rows (old ciphertexts, drafts) unrecoverable
// from the file's free pages. No version number and no migrations: every
// statement is create-if-missing.
constexpr const char* kSchema = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;
PRAGMA secure_delete = ON;
CREATE TABLE IF NOT EXISTS accounts (
  account_id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  account_salt BLOB NOT NULL,
  kdf_params_json TEXT NOT NULL,
  keyset_version INTEGER NOT NULL,
  encrypted_keyset BLOB NOT NULL,
  relay_url TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS devices (
  device_id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(account_id) ON DELETE CASCADE,
  device_name TEXT NOT NULL,
  platform TEXT NOT NULL,
  sign_public_key BLOB NOT NULL,
  enc_public_key BLOB NOT NULL,
  account_signature BLOB NOT NULL,
  is_trusted INTEGER NOT NULL DEFAULT 1,
  is_current INTEGER NOT NULL DEFAULT 0,
  last_seen_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS vaults (
  vault_id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(account_id) ON DELETE CASCADE,
  vault_type TEXT NOT NULL,
  source_account_id TEXT,
  share_role TEXT,
  expires_at INTEGER,
  wrapped_vault_key BLOB NOT NULL,
  encrypted_meta BLOB NOT NULL,
  server_revision INTEGER NOT NULL DEFAULT 0,
  dirty INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS items (
  item_id TEXT PRIMARY KEY,
  vault_id TEXT NOT NULL REFERENCES vaults(vault_id) ON DELETE CASCADE,
  revision INTEGER NOT NULL,
  crypto_version INTEGER NOT NULL DEFAULT 1,
  nonce BLOB NOT NULL,
  ciphertext BLOB NOT NULL,
  deleted INTEGER NOT NULL DEFAULT 0,
  dirty INTEGER NOT NULL DEFAULT 0,
  local_updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_items_vault_dirty ON items(vault_id, dirty);
CREATE INDEX IF NOT EXISTS idx_items_vault_rev ON items(vault_id, revision);
CREATE TABLE IF NOT EXISTS grants (
  grant_id TEXT PRIMARY KEY,
  item_id TEXT NOT NULL REFERENCES items(item_id) ON DELETE CASCADE,
  client_identity TEXT NOT NULL,
  placeholder_hash BLOB NOT NULL,
  allowed_methods TEXT NOT NULL,
  path_prefix TEXT NOT NULL,
  max_uses INTEGER,
  used_count INTEGER NOT NULL DEFAULT 0,
  approved_by_device TEXT NOT NULL,
  approval_signature BLOB NOT NULL,
  expires_at INTEGER NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS audit_log (
  seq INTEGER PRIMARY KEY,
  event_id TEXT NOT NULL UNIQUE,
  ts INTEGER NOT NULL,
  actor TEXT NOT NULL,
  event_type TEXT NOT NULL,
  item_id TEXT,
  target_host TEXT,
  http_method TEXT,
  http_path TEXT,
  status_code INTEGER,
  detail_json TEXT NOT NULL,
  prev_hash BLOB NOT NULL,
  entry_hash BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS generator_drafts (
  draft_id TEXT PRIMARY KEY,
  nonce BLOB NOT NULL,
  ciphertext BLOB NOT NULL,
  expires_at INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS trusted_workspaces (
  workspace_realpath TEXT PRIMARY KEY,
  repo_id TEXT NOT NULL,
  root_commit_sha TEXT,
  default_env TEXT NOT NULL DEFAULT 'dev',
  trusted_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sync_meta (
  k TEXT PRIMARY KEY,
  v TEXT NOT NULL
);
)sql";

// Children before the rows they refer to.
constexpr const char* kResetAll = R"sql(
DELETE FROM grants;
DELETE FROM items;
DELETE FROM vaults;
DELETE FROM devices;
DELETE FROM generator_drafts;
DELETE FROM trusted_workspaces;
DELETE FROM sync_meta;
DELETE FROM accounts;
DELETE FROM audit_log;
)sql";

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);

// Creates each missing folder of `dir` with mode 0700. A folder that exists
// already is left exactly as it is: it may be shared (the system's temporary
// folder, with its sticky bit) or not ours at all.
StoreResult<void> create_missing_folders(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = dir; !p.empty();) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return std::unexpected(StoreError::from_errno(ENOTDIR));
      break;
    }
    if (errno != ENOENT) return std::unexpected(StoreError::from_errno(errno));
    missing.push_back(p);
    std::filesystem::path up = p.parent_path();
    if (up == p) break;
    p = std::move(up);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0) {
      const int err = errno;
      struct stat st {};
      // Made by someone else meanwhile: theirs, so left as it is.
      if (err == EEXIST && ::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return std::unexpected(StoreError::from_errno(err));
    }
    // Ours: exactly 0700, whatever the umask took away.
    (void)::chmod(it->c_str(), 0700);
  }
  return {};
}

void restrict_regular_file(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)::chmod(path.c_str(), 0600);
}

}  // namespace

StoreResult<VaultStore> VaultStore::open(std::string_view path) {
  if (path.find('\0') != std::string_view::npos)
    return std::unexpected(StoreError::database("path contains a NUL character"));

  const std::string file{path};
  const std::filesystem::path parent = std::filesystem::path(file).parent_path();
  if (!parent.empty()) {
    GORV_TRY(create_missing_folders(parent));
  }

  // Taken before SQLite opens the file; a new file is created 0600 here, so
  // the -wal and -shm files SQLite creates next take over its mode.
  auto lock = VaultFileLock::acquire(file);
  GORV_TRY(lock);

  auto conn = sql::Connection::open(path, kOpenFlags);
  GORV_TRY(conn);
  sqlite3_extended_result_codes(conn->raw(), 1);
  sqlite3_busy_timeout(conn->raw(), 5000);

  VaultStore store(std::move(*lock), std::move(*conn));
  GORV_TRY(store.conn_.exec(kSchema));
  // Only now is an existing file known to be a vault: tighten it and its
  // log files, which SQLite made with the mode the file had.
  if (!store.file_lock_.created()) {
    store.file_lock_.restrict_mode();
    for (const char* suffix : {"-wal", "-shm"}) restrict_regular_file(file + suffix);
  }
  return store;
}

StoreResult<void> VaultStore::reset_local_vault() {
  // Dropping the keys happens first and stands whatever follows.
  lock();
  account_presence_.reset();
  auto tx = sql::Transaction::begin(conn_);
  GORV_TRY(tx);
  if (auto r = conn_.exec(kResetAll); !r) return r;  // tx rolls back
  if (auto r = tx->commit(); !r) return r;
  // Rebuild the file without the deleted pages; failure leaves an emptied
  // but unvacuumed file, which is still a successful reset.
  (void)conn_.exec("VACUUM");
  return {};
}

}  // namespace gorv::store
