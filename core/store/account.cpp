// Account creation, vaults and the account's identity.
#include <sodium.h>

#include "common/clock.h"
#include "common/sodium_init.h"
#include "common/uuid.h"
#include "crypto/aead.h"
#include "crypto/asymmetric.h"
#include "crypto/kdf.h"
#include "crypto/labels.h"
#include "crypto/password.h"
#include "store/sync_internal.h"
#include "store/vault_store.h"
#include "common/try.h"

namespace gorv::store {

namespace {

// Creates the account, reports whether one exists and under which email, and adds vaults. Keys
// form a chain: the password and secret key yield the key that wraps the keyset, the keyset
// protects each vault key, and the vault key encrypts the vault's metadata. init_account builds
// all of this in one transaction and fills unlocked_ only after the commit; create_vault and
// default_personal_vault_id need that state. account_presence_ caches the account lookup and must
// be reset when the account row changes.
std::span<const std::uint8_t> bytes_of(std::string_view s) { return common::as_bytes(s); }

}  // namespace

// Without an id, whichever row the database returns first is taken. Finding no row is a success
// holding an empty optional, so callers must check both the result and the optional.
StoreResult<std::optional<detail::AccountRow>> detail::read_account_row(sql::Connection& conn,
                                                                        std::optional<std::string_view> account_id) {
  static constexpr const char* kColumns =
      "SELECT account_id, email, account_salt, kdf_params_json, keyset_version, encrypted_keyset FROM accounts ";
  auto st = conn.prepare(std::string(kColumns) + (account_id ? "WHERE account_id = ?1" : "LIMIT 1"));
  GORV_TRY(st);
  // ?1 exists only in the WHERE form of the statement, so this condition must match the one that
  // chose the SQL text.
  if (account_id) st->bind(1, *account_id);
  auto row = st->step();
  GORV_TRY(row);
  if (!*row) return std::optional<AccountRow>();
  AccountRow out;
  // Reads from column 0 onwards, so the argument order has to follow the column list in kColumns.
  GORV_TRY(st->read(0, out.account_id, out.email, out.account_salt, out.kdf_params_json, out.keyset_version,
                    out.encrypted_keyset));
  return std::optional<AccountRow>(std::move(out));
}

// The result is the fixed label followed by the vault id. Used as associated data, it ties a
// wrapped key to its vault: a key copied into another vault's row fails to open. Unwrapping must
// rebuild exactly the same bytes.
std::vector<std::uint8_t> VaultStore::vault_key_aad(std::string_view vault_id) {
  std::vector<std::uint8_t> out;
  out.reserve(crypto::labels::kVaultKeyAad.size() + vault_id.size());
  common::append_bytes(out, crypto::labels::kVaultKeyAad);
  common::append_bytes(out, vault_id);
  return out;
}

StoreResult<bool> VaultStore::is_initialized() {
  auto st = conn_.prepare("SELECT COUNT(*) FROM accounts");
  GORV_TRY(st);
  auto row = st->step();
  GORV_TRY(row);
  // COUNT gives one row even for an empty table, so a missing row is a database error and not "no
  // account".
  if (!*row) return std::unexpected(StoreError::database("no row from COUNT"));
  auto n = st->col_int(0);
  GORV_TRY(n);
  return *n > 0;
}

StoreResult<VaultStore::AccountPresence> VaultStore::account_presence() {
  // Queries once and then answers from the cache, including the answer that no account exists.
  // That is why init_account has to reset it.
  if (!account_presence_) {
    auto st = conn_.prepare("SELECT email FROM accounts LIMIT 1");
    GORV_TRY(st);
    auto row = st->step();
    GORV_TRY(row);
    AccountPresence found;
    found.initialized = *row;
    if (*row) {
      // An email that cannot be read does not fail the call: initialized stays true and the email
      // keeps its default.
      if (auto email = st->col_text(0)) found.email = std::move(*email);
    }
    account_presence_ = std::move(found);
  }
  AccountPresence out = *account_presence_;
  // Changes only the returned copy, so the live email takes precedence while the cache keeps what
  // the row said.
  if (unlocked_ && out.initialized) out.email = unlocked_->email;
  return out;
}

StoreResult<std::string> VaultStore::account_email() {
  if (unlocked_) return unlocked_->email;
  auto st = conn_.prepare("SELECT email FROM accounts LIMIT 1");
  GORV_TRY(st);
  auto row = st->step();
  GORV_TRY(row);
  // Here a missing account is an error, whereas account_presence reports it as an ordinary answer.
  if (!*row) return std::unexpected(StoreError::account_not_found());
  return st->col_text(0);
}

StoreResult<std::string> VaultStore::default_personal_vault_id() const {
  if (!unlocked_) return std::unexpected(StoreError::vault_locked());
  // The map has no order; take the smallest id so the choice is stable.
  const std::string* best = nullptr;
  // best points at a key inside the map, which the loop leaves unchanged. Ids made here are
  // version 7 UUIDs, which start with a timestamp, so the smallest is normally the oldest vault.
  for (const auto& [id, entry] : unlocked_->vaults)
    if (entry.vault_type == records::VaultType::Personal && (best == nullptr || id < *best)) best = &id;
  if (best == nullptr) return std::unexpected(StoreError::not_found("personal vault"));
  return *best;
}

// Takes the state as a parameter because init_account calls it before unlocked_ is set. It writes
// the row only; the caller must add the returned entry to the state's vault map.
StoreResult<VaultEntry> VaultStore::insert_vault(const UnlockedState& state, std::string_view name, records::VaultType type,
                                                 const std::optional<std::string>& source_account_id,
                                                 std::optional<ShareRole> share_role,
                                                 std::optional<std::int64_t> expires_at, std::int64_t now) {
  std::string vault_id = common::uuid7();
  crypto::SecretBytes32 key = crypto::SecretBytes32::random();
  const auto aad = vault_key_aad(vault_id);

  std::vector<std::uint8_t> wrapped;
  if (type == records::VaultType::Team) {
    // Team keys are sealed to the account's own X25519 key, as raw box bytes.
    const auto pk = state.keyset.account_enc_pk();
    auto box = crypto::seal_for_recipient(pk, key.span(), aad);
    if (!box) return std::unexpected(StoreError(box.error()));
    wrapped = std::move(*box);
  } else {
    // Personal and SharedIn keys are stored as the JSON text of an AEAD envelope, in the same
    // column that holds raw box bytes for Team. A reader therefore needs the vault type to know
    // which form to expect.
    auto env = crypto::encrypt_aead(state.keyset.master_vault_key, key.span(), aad);
    if (!env) return std::unexpected(StoreError(env.error()));
    const std::string json = env->to_json();
    wrapped.assign(json.begin(), json.end());
  }

  records::VaultMeta meta{std::string(name), std::nullopt, std::nullopt};
  const common::SecureString meta_bytes = meta.to_bytes();
  // Metadata is encrypted with the vault's own key, not the master key, so whoever holds the vault
  // key can read the name. The associated data is the bare vault id, without the label used for
  // the key.
  auto meta_env = crypto::encrypt_aead(key, common::view(meta_bytes), bytes_of(vault_id));
  if (!meta_env) return std::unexpected(StoreError(meta_env.error()));
  const std::string meta_json = meta_env->to_json();

  std::optional<std::string> role_text;
  if (share_role) role_text = std::string(to_string(*share_role));

  // bytes_of(meta_json) is a view, so meta_json has to live until the row is written.
  const detail::VaultRow row{.vault_id = vault_id,
                             .account_id = state.account_id,
                             .vault_type = to_string(type),
                             .source_account_id = source_account_id,
                             .share_role = role_text,
                             .expires_at = expires_at,
                             .wrapped_vault_key = wrapped,
                             .encrypted_meta = bytes_of(meta_json),
                             .server_revision = 0,
                             .dirty = true,
                             .updated_at = now};
  GORV_TRY(detail::write_vault_row(conn_, row, detail::ExistingVault::Refuse));
  // vault_id and key are moved out only now, after the row, which was built from vault_id, has
  // been written.
  return VaultEntry(std::move(vault_id), type, expires_at, std::move(key));
}

StoreResult<std::string> VaultStore::create_vault(std::string_view name, records::VaultType type,
                                                  const std::optional<std::string>& source_account_id,
                                                  std::optional<ShareRole> share_role,
                                                  std::optional<std::int64_t> expires_at) {
  if (!unlocked_) return std::unexpected(StoreError::vault_locked());
  auto entry = insert_vault(*unlocked_, name, type, source_account_id, share_role, expires_at, common::now_unix());
  GORV_TRY(entry);
  // The id is copied before the entry is moved into the map. The map changes only once the row
  // exists, so a failed insert leaves the unlocked state as it was.
  std::string id = entry->vault_id;
  unlocked_->vaults.insert_or_assign(id, std::move(*entry));
  return id;
}

StoreResult<InitAccountResult> VaultStore::init_account(std::string_view email, std::string_view master_password,
                                                        std::string_view device_name, std::string_view platform) {
  common::init_sodium();
  // Asks the table directly rather than the cached presence, and refuses before any key is
  // generated.
  auto initialized = is_initialized();
  GORV_TRY(initialized);
  if (*initialized) return std::unexpected(StoreError::account_already_initialized());
  account_presence_.reset();  // the account row is written below
  if (master_password.empty()) return std::unexpected(StoreError::message("master password cannot be empty"));

  const std::int64_t now = common::now_unix();
  // From here on only the normalised email may be used: it goes into key derivation, keyset
  // wrapping and the account row, and a different spelling in one of them would no longer match
  // the others.
  auto normalised = crypto::validate_email(email);
  if (!normalised) return std::unexpected(StoreError(normalised.error()));
  const std::string account_email = std::move(*normalised);

  std::string account_id = common::uuid7();
  crypto::SecretBytes32 salt = crypto::SecretBytes32::random();
  const crypto::KdfParams params = crypto::KdfParams::default_params();
  crypto::SecretKey secret_key = crypto::SecretKey::generate();

  // Yields two separate values: auk wraps the keyset below, and server_auth becomes the auth token
  // kept in the state.
  auto keys = crypto::derive_account_keys(master_password, secret_key, account_email, salt, params);
  if (!keys) return std::unexpected(StoreError(keys.error()));

  crypto::AccountKeyset keyset = crypto::AccountKeyset::generate();
  auto wrapped = crypto::wrap_keyset(keys->auk, keyset, account_id, params, account_email);
  if (!wrapped) return std::unexpected(StoreError(wrapped.error()));
  const std::string wrapped_json = wrapped->to_json();
  const std::string params_json = params.to_json();

  // Every row of the new account goes in one transaction: a failure half-way
  // must not leave an account whose secret key was never handed out, since
  // every retry would then be refused as "account already initialized".
  auto tx = sql::Transaction::begin(conn_);
  GORV_TRY(tx);

  {
    auto st = conn_.prepare(
        "INSERT INTO accounts (account_id, email, account_salt, kdf_params_json, keyset_version, "
        "encrypted_keyset, relay_url, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, ?7, ?7)");
    GORV_TRY(st);
    // ?7 occurs twice in the SQL, so the single bind of now sets both created_at and updated_at.
    st->bind(1, account_id)
        .bind(2, account_email)
        .bind_blob(3, salt.span())
        .bind(4, params_json)
        .bind(5, static_cast<std::int64_t>(keyset.keyset_version))
        .bind_blob(6, bytes_of(wrapped_json))
        .bind(7, now);
    GORV_TRY(st->run());
  }

  // Has to run before the keyset is moved into state, since it signs with keyset.account_sign_sk.
  GORV_TRY(detail::write_current_device(conn_, keyset.account_sign_sk, account_id, device_name, platform, now));

  UnlockedState state;
  state.account_id = account_id;
  state.email = account_email;
  // The token is moved out before keys->wipe() clears what remains.
  state.auth_token = std::move(keys->server_auth);
  state.keyset = std::move(keyset);
  keys->wipe();

  // insert_vault reads account_id and keyset from state, so both must be set by this point.
  auto vault = insert_vault(state, "Personal", records::VaultType::Personal, std::nullopt, std::nullopt, std::nullopt, now);
  GORV_TRY(vault);
  std::string vault_id = vault->vault_id;
  state.vaults.insert_or_assign(std::move(vault_id), std::move(*vault));

  // Written inside the transaction, so the audit entry and the account are committed together or
  // not at all.
  GORV_TRY(append_audit("user", "account_init", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 200, "{}"));

  GORV_TRY(tx->commit());

  // Only a committed account unlocks the store.
  unlocked_.emplace(std::move(state));
  // None of the rows written above contains the secret key; the caller receives it here and has to
  // pass it on to the user.
  return InitAccountResult{std::move(secret_key), std::move(account_id)};
}


// Opens no transaction of its own, so the row belongs to whatever transaction the caller holds on
// conn.
StoreResult<void> detail::write_current_device(sql::Connection& conn, const crypto::SecretBytes32& account_sign_sk,
                                               std::string_view account_id, std::string_view device_name,
                                               std::string_view platform, std::int64_t now) {
  const std::string device_id = common::uuid7();
  crypto::SecretBytes32 device_sign_seed = crypto::SecretBytes32::random();
  crypto::SecretBytes32 device_enc_sk = crypto::SecretBytes32::random();
  const auto sign_pk = crypto::ed25519_public_from_seed(device_sign_seed);
  const auto enc_pk = crypto::x25519_public_from_secret(device_enc_sk);
  // The private halves are needed only to derive the public keys; the device row stores the public
  // keys and the signature.
  device_sign_seed.wipe();
  device_enc_sk.wipe();
  const auto cert =
      crypto::sign_device_cert(account_sign_sk, device_id, sign_pk, enc_pk, static_cast<std::uint64_t>(now));
  // is_trusted and is_current are literal 1s and other device rows are left alone, so a caller
  // whose account already has a current device must deal with that row itself.
  auto st = conn.prepare(
      "INSERT INTO devices (device_id, account_id, device_name, platform, sign_public_key, enc_public_key, "
      "account_signature, is_trusted, is_current, last_seen_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, 1, ?8)");
  GORV_TRY(st);
  // The id and both public keys are bound from cert, so the row holds exactly the values that were
  // signed.
  st->bind(1, cert.device_id)
      .bind(2, account_id)
      .bind(3, device_name)
      .bind(4, platform)
      .bind_blob(5, cert.sign_public_key)
      .bind_blob(6, cert.enc_public_key)
      .bind_blob(7, cert.signature)
      .bind(8, now);
  return st->run();
}

}  // namespace gorv::store
