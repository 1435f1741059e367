// Small helpers shared by the store's sync, join, password and sharing
// modules. Not part of the store's interface.
#pragma once

#include <sodium.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/base64.h"
#include "common/secure.h"
#include "crypto/error.h"
#include "crypto/secret_bytes.h"
#include "records/errors.h"
#include "store/sqlite.h"
#include "store/vault_store.h"
#include "common/try.h"

namespace gorv::store::detail {

inline StoreError bad_key_material() {
  return StoreError(crypto::CryptoError(crypto::CryptoError::Kind::InvalidKeyMaterial));
}

// Record fields: trimmed, then strict standard base64; a bad text is the
// key-material error.
inline StoreResult<std::vector<std::uint8_t>> decode_field(std::string_view text) {
  auto bytes = common::b64_decode_trimmed(text);
  if (!bytes) return std::unexpected(bad_key_material());
  return std::move(*bytes);
}

// The relay token in standard base64, never passing through a plain string.
inline common::SecureString secret_b64(const crypto::SecretBytes32& secret) {
  common::SecureString out(sodium_base64_ENCODED_LEN(crypto::SecretBytes32::kSize, sodium_base64_VARIANT_ORIGINAL),
                           '\0');
  sodium_bin2base64(out.data(), out.size(), secret.data(), crypto::SecretBytes32::kSize,
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// The kind a record's free vault-type text stands for.
inline records::VaultType vault_kind(std::string_view text) {
  if (text == "team") return records::VaultType::Team;
  if (text == "shared_in") return records::VaultType::SharedIn;
  return records::VaultType::Personal;
}

// SQLite integers are signed: a larger revision would come back negative.
inline StoreResult<std::int64_t> checked_revision(std::uint64_t revision) {
  if (revision > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::unexpected(StoreError::database("revision out of range: " + std::to_string(revision)));
  return static_cast<std::int64_t>(revision);
}

inline StoreResult<void> upsert_meta(sql::Connection& conn, std::string_view key, std::string_view value) {
  auto st = conn.prepare("INSERT INTO sync_meta (k, v) VALUES (?1, ?2) ON CONFLICT(k) DO UPDATE SET v = excluded.v");
  GORV_TRY(st);
  st->bind(1, key).bind(2, value);
  return st->run();
}

// For statements run once per record of a call: prepared on first use
// within the call, reset before every later use.
inline StoreResult<sql::Statement*> reuse(sql::Connection& conn, std::optional<sql::Statement>& slot, const char* text) {
  if (slot) {
    slot->reset();
    return &*slot;
  }
  auto st = conn.prepare(text);
  GORV_TRY(st);
  slot.emplace(std::move(*st));
  return &*slot;
}

// One row of `vaults`, as a vault made here, a join and a pull write it.
struct VaultRow {
  std::string_view vault_id;
  std::string_view account_id;
  std::string_view vault_type;
  std::optional<std::string_view> source_account_id;
  std::optional<std::string_view> share_role;
  std::optional<std::int64_t> expires_at;
  std::span<const std::uint8_t> wrapped_vault_key;
  std::span<const std::uint8_t> encrypted_meta;
  std::int64_t server_revision = 0;
  bool dirty = false;
  std::int64_t updated_at = 0;
};

// The row a relay's vault record becomes, with its decoded key and metadata.
inline VaultRow vault_row_of(const records::SyncVaultRecord& rec, std::span<const std::uint8_t> wrapped_vault_key,
                             std::span<const std::uint8_t> encrypted_meta) {
  return VaultRow{.vault_id = rec.vault_id,
                  .account_id = rec.account_id,
                  .vault_type = rec.vault_type,
                  .source_account_id = rec.source_account_id,
                  .share_role = rec.share_role,
                  .expires_at = rec.expires_at,
                  .wrapped_vault_key = wrapped_vault_key,
                  .encrypted_meta = encrypted_meta,
                  .server_revision = rec.server_revision,
                  .dirty = false,
                  .updated_at = rec.updated_at};
}

// What becomes of a row whose vault id is there already: the insert fails
// (the id is new by construction), or the pulled key, metadata, revision and
// time replace the stored ones and the row is clean, while its type, owner,
// source, role and expiry stay.
enum class ExistingVault { Refuse, TakePulled };

StoreResult<void> write_vault_row(sql::Connection& conn, const VaultRow& row, ExistingVault existing);

// Opens a stored or pulled vault key: a sealed box for team vaults, an
// envelope under the master vault key otherwise.
StoreResult<crypto::SecretBytes32> open_vault_key(const crypto::AccountKeyset& keyset, records::VaultType kind,
                                                  std::string_view vault_id, std::span<const std::uint8_t> wrapped);

// Registers this device for a new or joined account: fresh device keys, of
// which only the certificate the account key signs is kept.
StoreResult<void> write_current_device(sql::Connection& conn, const crypto::SecretBytes32& account_sign_sk,
                                       std::string_view account_id, std::string_view device_name,
                                       std::string_view platform, std::int64_t now);

// The account row's identity and key material, as unlocking, a password
// change and the sync export read it.
struct AccountRow {
  std::string account_id;
  std::string email;
  common::SecureBytes account_salt;  // as stored: its length is the reader's to check
  std::string kdf_params_json;
  std::uint32_t keyset_version = 0;
  std::vector<std::uint8_t> encrypted_keyset;
};

// The row of `account_id`, or of the one account the file holds when none is
// named; nullopt when there is no such row.
StoreResult<std::optional<AccountRow>> read_account_row(sql::Connection& conn,
                                                        std::optional<std::string_view> account_id);

// Every live item of the vaults in `vaults`, opened into a new index: the
// item phase of an unlock.
StoreResult<ItemIndex> read_item_index(sql::Connection& conn, const VaultMap& vaults);

inline std::string_view as_text(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace gorv::store::detail
