// Field tables of the share records.
#include "records/records.h"
#include "records/schema.h"

namespace gorv::records {
namespace schema {

// Binds the share records to their JSON form through one compile-time table per record, pairing
// each key name with a member pointer and a required or optional mark. The conversion methods at
// the end hold no field logic: they hand the record to the shared schema functions, which find the
// table by the record's type. The specializations are visible only in this source file and must
// come before the methods that use them, so the conversions are defined here rather than inline in
// the header.
template <>
struct Schema<AccountSharePubkeyBundle> {
  using R = AccountSharePubkeyBundle;
  static constexpr std::string_view expected = "an AccountSharePubkeyBundle object";
  // The key texts are the external names and are separate from the C++ members, so renaming a
  // member leaves the format alone while editing a string changes it.
  static constexpr auto fields = std::make_tuple(
      field("account_id", &R::account_id, Key::Required),
      field("email", &R::email, Key::Required),
      field("enc_public_key_b64", &R::enc_public_key_b64, Key::Required),
      field("sign_public_key_b64", &R::sign_public_key_b64, Key::Required),
      field("key_proof_sig_b64", &R::key_proof_sig_b64, Key::Required));
};

template <>
struct Schema<SealedDirectShare> {
  using R = SealedDirectShare;
  static constexpr std::string_view expected = "a SealedDirectShare object";
  // Key::Optional is paired with std::optional members throughout these tables. Here that is
  // expires_at alone, so a share without an expiry holds nullopt rather than a sentinel such as 0.
  static constexpr auto fields = std::make_tuple(
      field("share_id", &R::share_id, Key::Required),
      field("sender_account_id", &R::sender_account_id, Key::Required),
      field("sender_email", &R::sender_email, Key::Required),
      field("sender_sign_pk_b64", &R::sender_sign_pk_b64, Key::Required),
      field("recipient_account_id", &R::recipient_account_id, Key::Required),
      field("recipient_email", &R::recipient_email, Key::Required),
      field("repo_id", &R::repo_id, Key::Required),
      field("title", &R::title, Key::Required),
      field("item_count", &R::item_count, Key::Required),
      field("expires_at", &R::expires_at, Key::Optional),
      field("sealed_b64", &R::sealed_b64, Key::Required),
      field("sender_sig_b64", &R::sender_sig_b64, Key::Required));
};

template <>
struct Schema<DirectSharePreview> {
  using R = DirectSharePreview;
  static constexpr std::string_view expected = "a DirectSharePreview object";
  // The two lists are Required although they may be empty: a preview with no hosts has an empty
  // vector, which is distinct from a missing key.
  static constexpr auto fields = std::make_tuple(
      field("share_id", &R::share_id, Key::Required),
      field("sender_account_id", &R::sender_account_id, Key::Required),
      field("sender_email", &R::sender_email, Key::Required),
      field("repo_id", &R::repo_id, Key::Required),
      field("title", &R::title, Key::Required),
      field("created_at", &R::created_at, Key::Required),
      field("expires_at", &R::expires_at, Key::Optional),
      field("item_count", &R::item_count, Key::Required),
      field("env_vars", &R::env_vars, Key::Required),
      field("allowed_hosts", &R::allowed_hosts, Key::Required),
      field("has_higher_trust_conflict", &R::has_higher_trust_conflict, Key::Required),
      field("warning", &R::warning, Key::Optional));
};

template <>
struct Schema<AcceptShareResult> {
  using R = AcceptShareResult;
  static constexpr std::string_view expected = "an AcceptShareResult object";
  static constexpr auto fields = std::make_tuple(
      field("vault_id", &R::vault_id, Key::Required),
      field("repo_id", &R::repo_id, Key::Required),
      field("imported_count", &R::imported_count, Key::Required),
      field("has_higher_trust_conflict", &R::has_higher_trust_conflict, Key::Required),
      field("warning", &R::warning, Key::Optional));
};

template <>
struct Schema<ShareBundle> {
  using R = ShareBundle;
  static constexpr std::string_view expected = "a ShareBundle object";
  // items has ItemPayload elements, so this table depends on that type being convertible as well
  // as on the scalar fields.
  static constexpr auto fields = std::make_tuple(
      field("version", &R::version, Key::Required),
      field("repo_id", &R::repo_id, Key::Required),
      field("title", &R::title, Key::Required),
      field("created_at", &R::created_at, Key::Required),
      field("expires_at", &R::expires_at, Key::Optional),
      field("items", &R::items, Key::Required));
};

}  // namespace schema

nlohmann::json AccountSharePubkeyBundle::to_json_value() const { return schema::record_to_json(*this); }
nlohmann::json SealedDirectShare::to_json_value() const { return schema::record_to_json(*this); }
nlohmann::json DirectSharePreview::to_json_value() const { return schema::record_to_json(*this); }
nlohmann::json AcceptShareResult::to_json_value() const { return schema::record_to_json(*this); }

// Of the four records with a JSON value form, this is the one that also reads it back; the others
// are write-only here.
ReadResult<AccountSharePubkeyBundle> AccountSharePubkeyBundle::from_json_value(const nlohmann::json& value) {
  return schema::read_value<AccountSharePubkeyBundle>(value);
}

// Output goes straight into the caller's SecureString, with no JSON value offered for this record,
// since a json tree would hold the plaintext in ordinary strings.
void ShareBundle::append_bytes(common::SecureString& out) const { schema::write_record(*this, out); }
// Starts from an empty buffer, so the result holds this bundle alone; use append_bytes to write
// into an existing buffer.
common::SecureString ShareBundle::to_bytes() const {
  common::SecureString out;
  append_bytes(out);
  return out;
}
ReadResult<ShareBundle> ShareBundle::from_bytes(std::string_view bytes) {
  return schema::read_bytes<ShareBundle>(bytes);
}

}  // namespace gorv::records
