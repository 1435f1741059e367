// Records the store exchanges with the sync relay (through the app). Their
// JSON form is also the relay's wire form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/secure.h"
#include "records/common.h"

namespace gorv::records {

// Everything a new device needs, besides the master password and the secret
// key, to open the account. `kdf_params_json` is carried as the stored text,
// never re-serialised.
struct SyncAccountBundle {
  std::string account_id{};
  std::string email{};
  std::string account_salt_b64{};
  std::string kdf_params_json{};
  std::uint32_t keyset_version = 0;
  std::string encrypted_keyset_b64{};

  nlohmann::json to_json_value() const;
  static ReadResult<SyncAccountBundle> from_json_value(const nlohmann::json& value);
  bool operator==(const SyncAccountBundle&) const = default;
};

struct SyncVaultRecord {
  std::string vault_id{};
  std::string account_id{};
  std::string vault_type{};  // free text here; see VaultType for the values in use
  std::optional<std::string> source_account_id{};
  std::optional<std::string> share_role{};
  std::optional<std::int64_t> expires_at{};
  std::string wrapped_vault_key_b64{};
  std::string encrypted_meta_b64{};
  std::int64_t server_revision = 0;
  std::int64_t updated_at = 0;

  nlohmann::json to_json_value() const;
  static ReadResult<SyncVaultRecord> from_json_value(const nlohmann::json& value);
  // A list of records; the first bad element fails the whole list.
  static ReadResult<std::vector<SyncVaultRecord>> list_from_json_value(const nlohmann::json& value);
  bool operator==(const SyncVaultRecord&) const = default;
};

struct SyncItemRecord {
  std::string item_id{};
  std::string vault_id{};
  std::uint64_t revision = 0;
  std::uint16_t crypto_version = 1;
  std::string nonce_b64{};
  std::string ciphertext_b64{};
  bool deleted = false;
  std::optional<std::int64_t> server_seq{};
  std::int64_t updated_at = 0;

  nlohmann::json to_json_value() const;
  static ReadResult<SyncItemRecord> from_json_value(const nlohmann::json& value);
  static ReadResult<std::vector<SyncItemRecord>> list_from_json_value(const nlohmann::json& value);
  bool operator==(const SyncItemRecord&) const = default;
};

// The relay token is held in a wiping string.
struct SyncExportState {
  std::string account_id{};
  std::string email{};
  common::SecureString auth_token_b64{};
  SyncAccountBundle bundle{};
  std::vector<SyncVaultRecord> vaults{};
  std::vector<SyncItemRecord> items{};

  nlohmann::json to_json_value() const;
  bool operator==(const SyncExportState&) const = default;
};

struct SyncConflictCopy {
  std::string primary_item_id{};
  std::string conflict_copy_item_id{};
  std::string conflict_copy_title{};

  nlohmann::json to_json_value() const;
  bool operator==(const SyncConflictCopy&) const = default;
};

struct SyncApplyResult {
  std::uint64_t applied = 0;
  std::uint64_t deleted = 0;
  std::vector<SyncConflictCopy> conflicts{};

  nlohmann::json to_json_value() const;
  bool operator==(const SyncApplyResult&) const = default;
};

// Both relay tokens are held in wiping strings. Copyable: the pending change
// keeps one copy while the caller receives another.
struct ChangePasswordResult {
  std::string account_id{};
  std::string email{};
  std::uint32_t keyset_version = 0;
  common::SecureString old_auth_token_b64{};
  common::SecureString new_auth_token_b64{};
  SyncAccountBundle bundle{};

  nlohmann::json to_json_value() const;
  bool operator==(const ChangePasswordResult&) const = default;
};

}  // namespace gorv::records
