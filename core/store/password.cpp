// The two-phase master-password change: prepare proves the current password
// and computes everything new in memory; commit writes it in one transaction.
// Between the two the app moves the relay over to the new token.
#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "common/clock.h"
#include "crypto/aead.h"
#include "crypto/asymmetric.h"
#include "crypto/kdf.h"
#include "store/sync_internal.h"
#include "store/vault_store.h"
#include "common/try.h"

namespace gorv::store {

namespace {

using detail::as_text;
using detail::bad_key_material;

// Never weaker than what the account had, nor than today's defaults.
crypto::KdfParams strengthened(const crypto::KdfParams& old) {
  // Each cost is raised on its own, so one can grow while another stays: an old memory of 65536
  // KiB with 4 iterations, against defaults of, say, 131072 and 3, gives 131072 and 4. The
  // algorithm is carried over from the account, not taken from the defaults.
  const crypto::KdfParams defaults = crypto::KdfParams::default_params();
  crypto::KdfParams out;
  out.alg = old.alg;
  out.mem_kib = std::max(old.mem_kib, defaults.mem_kib);
  out.iterations = std::max(old.iterations, defaults.iterations);
  out.parallelism = std::max(old.parallelism, defaults.parallelism);
  return out;
}

}  // namespace

// Works on an unlocked store and writes nothing to the database: the keyset is unwrapped with the
// old password, wrapped again under the new one and parked in pending_change_ until commit or
// cancel. The account's keyset itself is kept, only its wrapping and version change.
StoreResult<records::ChangePasswordResult> VaultStore::prepare_master_password_change(std::string_view current_password,
                                                                             std::string_view new_password,
                                                                             const crypto::SecretKey& secret_key) {
  if (!unlocked_) return std::unexpected(StoreError::vault_locked());
  if (new_password.empty()) return std::unexpected(StoreError::message("新主密码不能为空"));
  if (new_password == current_password) return std::unexpected(StoreError::message("新主密码不能与当前主密码相同"));

  const std::string& account_id = unlocked_->account_id;
  auto row = detail::read_account_row(conn_, account_id);
  GORV_TRY(row);
  if (!*row) return std::unexpected(StoreError::database("account row not found"));
  const detail::AccountRow& stored = **row;
  const std::string& email = stored.email;
  const std::uint32_t stored_version = stored.keyset_version;
  // The span below has a fixed extent of 32 and does not check the vector's length, so without
  // this test a shorter salt would be read past its end.
  if (stored.account_salt.size() != crypto::SecretBytes32::kSize) return std::unexpected(bad_key_material());
  const crypto::SecretBytes32 old_salt(std::span<const std::uint8_t, 32>(stored.account_salt.data(), 32));

  auto old_params = crypto::KdfParams::from_json(stored.kdf_params_json);
  if (!old_params) return std::unexpected(StoreError::serialization(old_params.error().detail()));

  // The stored salt and parameters must be used here, because other inputs derive other keys. A
  // wrong password is not noticed at this step; it shows when the unwrap below fails.
  auto old_keys = crypto::derive_account_keys(current_password, secret_key, email, old_salt, *old_params);
  if (!old_keys) return std::unexpected(StoreError(old_keys.error()));
  auto envelope = crypto::EncryptedEnvelope::from_json(as_text(stored.encrypted_keyset));
  if (!envelope) return std::unexpected(StoreError::serialization(envelope.error().detail()));
  // The proof of the current password and secret key.
  auto keyset = crypto::unwrap_keyset(old_keys->auk, *envelope, account_id, stored_version, *old_params, email);
  if (!keyset) return std::unexpected(StoreError(keyset.error()));

  crypto::SecretBytes32 new_salt = crypto::SecretBytes32::random();
  const crypto::KdfParams new_params = strengthened(*old_params);
  auto new_keys = crypto::derive_account_keys(new_password, secret_key, email, new_salt, new_params, *old_params);
  if (!new_keys) return std::unexpected(StoreError(new_keys.error()));

  // The version saturates instead of wrapping round: 7 becomes 8, but 4294967295 stays as it is,
  // where adding one would give 0.
  const std::uint32_t new_version =
      stored_version == std::numeric_limits<std::uint32_t>::max() ? stored_version : stored_version + 1;
  // Must be set before wrapping: unlike unwrap_keyset, wrap_keyset takes no version argument, so
  // the number reaches it only inside the keyset. The same number goes into the row, from where
  // the next change passes it to unwrap_keyset.
  keyset->keyset_version = new_version;
  auto wrapped = crypto::wrap_keyset(new_keys->auk, *keyset, account_id, new_params, email);
  if (!wrapped) return std::unexpected(StoreError(wrapped.error()));
  const std::string wrapped_json = wrapped->to_json();
  std::string new_params_json = new_params.to_json();

  records::ChangePasswordResult result;
  result.account_id = account_id;
  result.email = email;
  result.keyset_version = new_version;
  result.old_auth_token_b64 = detail::secret_b64(old_keys->server_auth);
  result.new_auth_token_b64 = detail::secret_b64(new_keys->server_auth);
  result.bundle = records::SyncAccountBundle{account_id,   email,       common::b64_encode(new_salt.span()),
                                    new_params_json, new_version, common::b64_encode(wrapped_json)};

  PendingPasswordChange pending;
  pending.account_id = account_id;
  // The row gets the raw bytes of the salt and the wrapped keyset, while the bundle above carries
  // the same values in base64. Both must come from one salt, or the derived key would not open the
  // keyset.
  pending.account_salt.assign(new_salt.data(), new_salt.data() + new_salt.size());
  // The moves from here on come after the last reads: the bundle has its copy of the JSON, the
  // keyset is wrapped and the new token is encoded in the result.
  pending.kdf_params_json = std::move(new_params_json);
  pending.keyset_version = new_version;
  pending.encrypted_keyset.assign(wrapped_json.begin(), wrapped_json.end());
  pending.keyset = std::move(*keyset);
  pending.auth_token = std::move(new_keys->server_auth);
  pending.result = result;
  // Only a complete prepare replaces an earlier pending change.
  pending_change_.reset();
  pending_change_.emplace(std::move(pending));
  old_keys->wipe();
  new_keys->wipe();
  return result;
}

// Needs an earlier successful prepare and is good for one attempt: after a failed write the caller
// has to prepare again, with the old row still in place.
StoreResult<records::ChangePasswordResult> VaultStore::commit_master_password_change() {
  if (!unlocked_) return std::unexpected(StoreError::vault_locked());
  if (!pending_change_) return std::unexpected(StoreError::message("no pending password change"));
  account_presence_.reset();  // the account row is rewritten below
  // Whatever happens from here on, the pending change is used up.
  PendingPasswordChange pending = std::move(*pending_change_);
  pending_change_.reset();
  // The prepared keyset and token are about to replace those in unlocked_, so they must belong to
  // the account that is unlocked now.
  if (pending.account_id != unlocked_->account_id)
    return std::unexpected(StoreError::message("active account changed during password rotation"));

  const std::int64_t now = common::now_unix();
  {
    // The inner block ends the life of the statement and the transaction before the audit entry is
    // written.
    auto tx = sql::Transaction::begin(conn_);
    GORV_TRY(tx);
    auto st = conn_.prepare(
        "UPDATE accounts SET account_salt = ?1, kdf_params_json = ?2, keyset_version = ?3, encrypted_keyset = ?4, "
        "updated_at = ?5 WHERE account_id = ?6");
    GORV_TRY(st);
    st->bind_blob(1, pending.account_salt)
        .bind(2, pending.kdf_params_json)
        .bind(3, static_cast<std::int64_t>(pending.keyset_version))
        .bind_blob(4, pending.encrypted_keyset)
        .bind(5, now)
        .bind(6, pending.account_id);
    GORV_TRY(st->run());
    GORV_TRY(tx->commit());
  }

  // The keys in memory change only after the commit succeeded, so a failed write leaves unlocked_
  // agreeing with the row.
  unlocked_->auth_token = std::move(pending.auth_token);
  unlocked_->keyset = std::move(pending.keyset);

  const std::string detail_json = nlohmann::json{{"keyset_version", pending.keyset_version}}.dump();
  GORV_TRY(append_audit("user", "master_password_changed", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 200,
                        detail_json));
  return pending.result;
}

void VaultStore::cancel_master_password_change() noexcept { pending_change_.reset(); }

// Runs both phases back to back, with no pause for moving the relay; the result still carries the
// old and the new token. The early return after a failed prepare matters, because otherwise a
// change left pending by an earlier call would be committed.
StoreResult<records::ChangePasswordResult> VaultStore::change_master_password(std::string_view current_password,
                                                                     std::string_view new_password,
                                                                     const crypto::SecretKey& secret_key) {
  auto prepared = prepare_master_password_change(current_password, new_password, secret_key);
  GORV_TRY(prepared);
  return commit_master_password_change();
}

}  // namespace gorv::store
