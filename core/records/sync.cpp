// Field tables of the sync records.
#include "records/records.h"
#include "records/schema.h"

namespace gorv::records {
namespace schema {

// Maps the sync records to and from JSON. Each Schema specialisation pairs the JSON keys of one
// record with its members, and the methods at the end hand the record or the JSON value to the
// generic code, which works from those tables. Three of the records can also be read back; the
// other four are only written. The key texts are the relay's wire names: the compiler checks the
// member pointers but not the strings, so changing a string changes the protocol.
template <>
struct Schema<SyncAccountBundle> {
  using R = SyncAccountBundle;
  static constexpr std::string_view expected = "a SyncAccountBundle object";
  // Salt and keyset are plain strings here, so nothing at this level decodes the base64.
  // kdf_params_json is a string member too: its JSON travels as one quoted string, not as a nested
  // object.
  static constexpr auto fields = std::make_tuple(
      field("account_id", &R::account_id, Key::Required),
      field("email", &R::email, Key::Required),
      field("account_salt_b64", &R::account_salt_b64, Key::Required),
      field("kdf_params_json", &R::kdf_params_json, Key::Required),
      field("keyset_version", &R::keyset_version, Key::Required),
      field("encrypted_keyset_b64", &R::encrypted_keyset_b64, Key::Required));
};

template <>
struct Schema<SyncVaultRecord> {
  using R = SyncVaultRecord;
  static constexpr std::string_view expected = "a SyncVaultRecord object";
  // In these tables Key::Optional goes with std::optional members and Key::Required with the rest;
  // keep the two in step. It lets a missing expires_at stay distinct from a timestamp of 0.
  static constexpr auto fields = std::make_tuple(
      field("vault_id", &R::vault_id, Key::Required),
      field("account_id", &R::account_id, Key::Required),
      field("vault_type", &R::vault_type, Key::Required),
      field("source_account_id", &R::source_account_id, Key::Optional),
      field("share_role", &R::share_role, Key::Optional),
      field("expires_at", &R::expires_at, Key::Optional),
      field("wrapped_vault_key_b64", &R::wrapped_vault_key_b64, Key::Required),
      field("encrypted_meta_b64", &R::encrypted_meta_b64, Key::Required),
      field("server_revision", &R::server_revision, Key::Required),
      field("updated_at", &R::updated_at, Key::Required));
};

template <>
struct Schema<SyncItemRecord> {
  using R = SyncItemRecord;
  static constexpr std::string_view expected = "a SyncItemRecord object";
  // nonce_b64 and ciphertext_b64 are Required whatever the value of deleted, so a deletion still
  // has to carry both keys.
  static constexpr auto fields = std::make_tuple(
      field("item_id", &R::item_id, Key::Required),
      field("vault_id", &R::vault_id, Key::Required),
      field("revision", &R::revision, Key::Required),
      field("crypto_version", &R::crypto_version, Key::Required),
      field("nonce_b64", &R::nonce_b64, Key::Required),
      field("ciphertext_b64", &R::ciphertext_b64, Key::Required),
      field("deleted", &R::deleted, Key::Required),
      field("server_seq", &R::server_seq, Key::Optional),
      field("updated_at", &R::updated_at, Key::Required));
};

template <>
struct Schema<SyncExportState> {
  using R = SyncExportState;
  static constexpr std::string_view expected = "a SyncExportState object";
  // account_id and email appear here and again inside bundle. Nothing in the table compares them,
  // so whoever fills the record must set both alike.
  static constexpr auto fields = std::make_tuple(
      field("account_id", &R::account_id, Key::Required),
      field("email", &R::email, Key::Required),
      field("auth_token_b64", &R::auth_token_b64, Key::Required),
      field("bundle", &R::bundle, Key::Required),
      field("vaults", &R::vaults, Key::Required),
      field("items", &R::items, Key::Required));
};

template <>
struct Schema<SyncConflictCopy> {
  using R = SyncConflictCopy;
  static constexpr std::string_view expected = "a SyncConflictCopy object";
  static constexpr auto fields = std::make_tuple(
      field("primary_item_id", &R::primary_item_id, Key::Required),
      field("conflict_copy_item_id", &R::conflict_copy_item_id, Key::Required),
      field("conflict_copy_title", &R::conflict_copy_title, Key::Required));
};

template <>
struct Schema<SyncApplyResult> {
  using R = SyncApplyResult;
  static constexpr std::string_view expected = "a SyncApplyResult object";
  // deleted is a count here, unlike the bool of the same name in SyncItemRecord.
  static constexpr auto fields = std::make_tuple(
      field("applied", &R::applied, Key::Required),
      field("deleted", &R::deleted, Key::Required),
      field("conflicts", &R::conflicts, Key::Required));
};

template <>
struct Schema<ChangePasswordResult> {
  using R = ChangePasswordResult;
  static constexpr std::string_view expected = "a ChangePasswordResult object";
  // keyset_version, like account_id and email, is repeated inside bundle and has to be filled to
  // match it.
  static constexpr auto fields = std::make_tuple(
      field("account_id", &R::account_id, Key::Required),
      field("email", &R::email, Key::Required),
      field("keyset_version", &R::keyset_version, Key::Required),
      field("old_auth_token_b64", &R::old_auth_token_b64, Key::Required),
      field("new_auth_token_b64", &R::new_auth_token_b64, Key::Required),
      field("bundle", &R::bundle, Key::Required));
};

}  // namespace schema

// The type of *this selects the table. The specialisations must stay above these calls, because
// C++ requires an explicit specialisation to be declared before its first use.
nlohmann::json SyncAccountBundle::to_json_value() const { return schema::record_to_json(*this); }
nlohmann::json SyncVaultRecord::to_json_value() const { return schema::record_to_json(*this); }
nlohmann::json SyncItemRecord::to_json_value() const { return schema::record_to_json(*this); }
nlohmann::json SyncExportState::to_json_value() const { return schema::record_to_json(*this); }
nlohmann::json SyncConflictCopy::to_json_value() const { return schema::record_to_json(*this); }
nlohmann::json SyncApplyResult::to_json_value() const { return schema::record_to_json(*this); }
nlohmann::json ChangePasswordResult::to_json_value() const { return schema::record_to_json(*this); }

ReadResult<SyncAccountBundle> SyncAccountBundle::from_json_value(const nlohmann::json& value) {
  // The record type has to be spelled out, since a JSON argument says nothing about which table
  // applies.
  return schema::read_value<SyncAccountBundle>(value);
}
ReadResult<SyncVaultRecord> SyncVaultRecord::from_json_value(const nlohmann::json& value) {
  return schema::read_value<SyncVaultRecord>(value);
}
ReadResult<SyncItemRecord> SyncItemRecord::from_json_value(const nlohmann::json& value) {
  return schema::read_value<SyncItemRecord>(value);
}
ReadResult<std::vector<SyncVaultRecord>> SyncVaultRecord::list_from_json_value(const nlohmann::json& value) {
  // The target is the vector itself, so the caller passes the JSON array, not an object that wraps
  // it.
  return schema::read_value<std::vector<SyncVaultRecord>>(value);
}
ReadResult<std::vector<SyncItemRecord>> SyncItemRecord::list_from_json_value(const nlohmann::json& value) {
  // Elements go through the same field table as a single SyncItemRecord, so a change there affects
  // both readers.
  return schema::read_value<std::vector<SyncItemRecord>>(value);
}

}  // namespace gorv::records
