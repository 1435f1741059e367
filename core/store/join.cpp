// Joining an existing account on a new device: everything the relay handed
// over is opened in memory first, then written in one transaction, and only
// then does the store become unlocked.
#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "common/sodium_init.h"
#include "common/text.h"
#include "common/url.h"
#include "common/uuid.h"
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
using detail::checked_revision;
using detail::decode_field;

// The record pointer refers to an element of the caller's vaults span, so a row is usable only
// while the import call runs. The decoded wrapped key and metadata are kept so that the
// transaction writes the very bytes that were decoded and not a second decoding.
struct PendingVaultRow {
  const records::SyncVaultRecord* record;
  std::vector<std::uint8_t> wrapped;
  std::vector<std::uint8_t> meta;
};

// Like the vault row, this points into the caller's span. The revision is the value
// checked_revision returned, already in the signed type the database column is bound with.
struct PendingItemRow {
  const records::SyncItemRecord* record;
  std::int64_t revision;
  std::array<std::uint8_t, crypto::EncryptedEnvelope::kNonceSize> nonce{};  // zeros for a tombstone
  std::vector<std::uint8_t> ciphertext;                                     // empty for a tombstone
};

}  // namespace

// Returns the number of distinct live items, without tombstones. Vaults must cover the vault of
// each live item, because items are opened with the keys found there. An error return before the
// commit leaves unlocked_ as it was.
StoreResult<std::uint64_t> VaultStore::import_remote_account_bundle(
    const records::SyncAccountBundle& bundle, std::span<const records::SyncVaultRecord> vaults, std::span<const records::SyncItemRecord> items,
    std::int64_t cursor, std::string_view master_password, const crypto::SecretKey& secret_key,
    std::string_view device_name, std::string_view platform, const std::optional<std::string>& relay_url) {
  account_presence_.reset();  // the account row is written below
  common::init_sodium();
  auto initialized = is_initialized();
  GORV_TRY(initialized);
  if (*initialized) return std::unexpected(StoreError::account_already_initialized());

  // ---- Everything opens in memory first; nothing is written yet. ----
  const std::string email = common::normalise(bundle.email);

  // The exact size is checked first because the next step builds a span with a fixed extent of 32,
  // which has no check of its own.
  auto salt_bytes = common::b64_decode_secure(common::trim(bundle.account_salt_b64));
  if (!salt_bytes || salt_bytes->size() != crypto::SecretBytes32::kSize) return std::unexpected(bad_key_material());
  const crypto::SecretBytes32 salt(std::span<const std::uint8_t, 32>(salt_bytes->data(), 32));
  // Wiped only after the salt has been built from these bytes; the other order would derive keys
  // from a cleared salt.
  common::wipe_vector(*salt_bytes);

  auto params = crypto::KdfParams::from_json(bundle.kdf_params_json);
  if (!params) return std::unexpected(StoreError::serialization(params.error().detail()));

  // The normalised email goes into the derivation, the keyset unwrap and the account row, so all
  // three work from one spelling.
  auto keys = crypto::derive_account_keys(master_password, secret_key, email, salt, *params);
  if (!keys) return std::unexpected(StoreError(keys.error()));

  // Two layers come off here: the field decodes to bytes, and the bytes are the JSON text of an
  // envelope. The bytes are kept because the account row stores the keyset still encrypted, as it
  // arrived.
  auto keyset_bytes = decode_field(bundle.encrypted_keyset_b64);
  GORV_TRY(keyset_bytes);
  auto keyset_env = crypto::EncryptedEnvelope::from_json(as_text(*keyset_bytes));
  if (!keyset_env) return std::unexpected(StoreError::serialization(keyset_env.error().detail()));
  // First use of the derived auk, so keys from a wrong password or secret key are found out here,
  // before a row is written.
  auto keyset =
      crypto::unwrap_keyset(keys->auk, *keyset_env, bundle.account_id, bundle.keyset_version, *params, email);
  if (!keyset) return std::unexpected(StoreError(keyset.error()));

  VaultMap vault_map;
  std::vector<PendingVaultRow> vault_rows;
  vault_rows.reserve(vaults.size());
  for (const auto& rec : vaults) {
    auto wrapped = decode_field(rec.wrapped_vault_key_b64);
    GORV_TRY(wrapped);
    auto meta = decode_field(rec.encrypted_meta_b64);
    GORV_TRY(meta);
    const records::VaultType kind = detail::vault_kind(rec.vault_type);
    // The vault id is authenticated together with the wrapped key, so a key filed under another
    // vault's id does not open.
    const auto aad = vault_key_aad(rec.vault_id);
    common::SecureBytes plain;
    // A team vault key is opened with the account's private encryption key straight from the
    // decoded bytes. For the other kinds those bytes are a JSON envelope under the master vault
    // key. Both branches must leave the raw key in plain.
    if (kind == records::VaultType::Team) {
      auto opened = crypto::open_from_sender(keyset->account_enc_sk, *wrapped, aad);
      if (!opened) return std::unexpected(StoreError(opened.error()));
      plain = std::move(*opened);
    } else {
      auto env = crypto::EncryptedEnvelope::from_json(as_text(*wrapped));
      if (!env) return std::unexpected(StoreError::serialization(env.error().detail()));
      auto opened = crypto::decrypt_aead(keyset->master_vault_key, *env, aad);
      if (!opened) return std::unexpected(StoreError(opened.error()));
      plain = std::move(*opened);
    }
    if (plain.size() != crypto::SecretBytes32::kSize) return std::unexpected(bad_key_material());
    crypto::SecretBytes32 key(std::span<const std::uint8_t, 32>(plain.data(), 32));
    common::wipe_vector(plain);
    vault_map.insert_or_assign(rec.vault_id, VaultEntry(rec.vault_id, kind, rec.expires_at, std::move(key)));
    // rec is a reference into the span, so its address outlives the loop. A repeated vault id
    // replaces the map entry above but still adds a second row here, which write_vault_row then
    // meets in its Refuse mode.
    vault_rows.push_back(PendingVaultRow{&rec, std::move(*wrapped), std::move(*meta)});
  }

  ItemIndex index;
  index.reserve(items.size());
  std::vector<PendingItemRow> item_rows;
  item_rows.reserve(items.size());
  // One envelope serves the whole loop: each ciphertext is moved in for decryption and moved out
  // to its row, so it is not copied.
  crypto::EncryptedEnvelope env;
  for (const auto& rec : items) {
    auto revision = checked_revision(rec.revision);
    GORV_TRY(revision);
    PendingItemRow row{&rec, *revision, {}, {}};
    // A tombstone has nothing to decrypt. It skips the vault lookup and the index, so its vault
    // need not be among those handed over, but its row is still written so that the deletion is
    // recorded.
    if (rec.deleted) {
      item_rows.push_back(std::move(row));
      continue;
    }
    auto nonce = decode_field(rec.nonce_b64);
    GORV_TRY(nonce);
    auto ciphertext = decode_field(rec.ciphertext_b64);
    GORV_TRY(ciphertext);
    // env.nonce is a fixed array; a longer nonce would make the copy below run past its end.
    if (nonce->size() != crypto::EncryptedEnvelope::kNonceSize) return std::unexpected(bad_key_material());
    const auto vault = vault_map.find(rec.vault_id);
    if (vault == vault_map.end()) return std::unexpected(StoreError::not_found(rec.vault_id));

    env.crypto_version = rec.crypto_version;
    std::copy(nonce->begin(), nonce->end(), env.nonce.begin());
    env.ciphertext = std::move(*ciphertext);
    // Revision and crypto version are authenticated too, so a ciphertext paired with another
    // revision number is refused. The record's own revision is used here, while the checked one
    // goes to the database.
    const auto aad = crypto::item_aad(rec.vault_id, rec.item_id, rec.revision, rec.crypto_version);
    auto plain = crypto::decrypt_aead(vault->second.vault_key, env, aad);
    if (!plain) return std::unexpected(StoreError(plain.error()));
    auto payload = records::ItemPayload::from_bytes(common::view(*plain));
    // Wiped before the parse result is looked at, so the success and the failure path both clear
    // the plaintext.
    common::wipe_vector(*plain);
    if (!payload) return std::unexpected(StoreError::serialization(payload.error()));

    index.insert_or_assign(rec.item_id, IndexedItem{rec.item_id, rec.vault_id, vault->second.vault_type,
                                                    rec.revision, std::move(*payload)});
    row.nonce = env.nonce;
    row.ciphertext = std::move(env.ciphertext);
    // Puts the moved-from vector back into a known empty state for the next item.
    env.ciphertext = {};
    item_rows.push_back(std::move(row));
  }

  // Read once, so the account row, the device row and last_sync_at carry the same time.
  const std::int64_t now = common::now_unix();
  std::optional<std::string> address;
  // An address that cleans to nothing counts as none: no relay_url entry is written to the
  // metadata below.
  if (relay_url) {
    std::string cleaned = common::clean_relay_url(*relay_url);
    if (!cleaned.empty()) address = std::move(cleaned);
  }

  // ---- One transaction: account, device, vaults, items, sync state. ----
  {
    auto tx = sql::Transaction::begin(conn_);
    GORV_TRY(tx);
    {
      auto st = conn_.prepare(
          "INSERT INTO accounts (account_id, email, account_salt, kdf_params_json, keyset_version, "
          "encrypted_keyset, relay_url, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)");
      GORV_TRY(st);
      st->bind(1, bundle.account_id)
          .bind(2, email)
          .bind_blob(3, salt.span())
          .bind(4, bundle.kdf_params_json)
          .bind(5, static_cast<std::int64_t>(bundle.keyset_version))
          .bind_blob(6, *keyset_bytes)
          .bind(7, address)
          .bind(8, now);
      GORV_TRY(st->run());
    }
    // Needs the signing key from the keyset, which is why the keyset is moved into the unlocked
    // state only after the commit.
    GORV_TRY(
        detail::write_current_device(conn_, keyset->account_sign_sk, bundle.account_id, device_name, platform, now));
    {
      for (const auto& row : vault_rows) {
        const auto& rec = *row.record;
        const detail::VaultRow vault = detail::vault_row_of(rec, row.wrapped, row.meta);
        GORV_TRY(detail::write_vault_row(conn_, vault, detail::ExistingVault::Refuse));
      }
    }
    std::optional<sql::Statement> insert_item;
    for (const auto& row : item_rows) {
      const auto& rec = *row.record;
      // dirty is a literal 0 because these rows came from the relay and hold no local change.
      // local_updated_at takes the record's own time, not the time of the join.
      auto st = detail::reuse(
          conn_, insert_item,
          "INSERT INTO items (item_id, vault_id, revision, crypto_version, nonce, ciphertext, deleted, dirty, "
          "local_updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, ?8)");
      GORV_TRY(st);
      (*st)->bind(1, rec.item_id)
          .bind(2, rec.vault_id)
          .bind(3, row.revision)
          .bind(4, static_cast<std::int64_t>(rec.crypto_version))
          .bind_blob(5, row.nonce)
          .bind_blob(6, row.ciphertext)
          .bind(7, static_cast<std::int64_t>(rec.deleted ? 1 : 0))
          .bind(8, rec.updated_at);
      GORV_TRY((*st)->run());
    }
    if (address) GORV_TRY(detail::upsert_meta(conn_, "relay_url", *address));
    // Stored in the same transaction as the items, so the cursor cannot be kept without the rows
    // it stands for.
    GORV_TRY(detail::upsert_meta(conn_, "sync_cursor", std::to_string(cursor)));
    GORV_TRY(detail::upsert_meta(conn_, "last_sync_at", std::to_string(now)));
    GORV_TRY(tx->commit());
  }

  // ---- Committed: this device is now unlocked like after an unlock. ----
  const std::uint64_t imported = index.size();
  UnlockedState state;
  state.account_id = bundle.account_id;
  state.email = email;
  state.vaults = std::move(vault_map);
  state.index = std::move(index);
  state.auth_token = std::move(keys->server_auth);
  state.keyset = std::move(*keyset);
  // server_auth has already been moved into the state, so the wipe must stay after that line.
  keys->wipe();
  unlocked_.reset();
  unlocked_.emplace(std::move(state));

  // The audit result is discarded on purpose: the join is committed by now, and a failed audit
  // entry must not report it as failed.
  const std::string detail_json = nlohmann::json{{"imported_items", imported}}.dump();
  (void)append_audit("sync", "account_sync_join", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 200,
                     detail_json);
  return imported;
}

}  // namespace gorv::store
