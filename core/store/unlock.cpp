// Unlocking: derive the account keys, open the keyset, every vault key and
// every live item into the in-memory index.
#include <algorithm>

#include <sodium.h>

#include "common/sodium_init.h"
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

}  // namespace

StoreResult<VaultMap> VaultStore::load_vault_keys(const crypto::AccountKeyset& keyset) {
  auto st = conn_.prepare("SELECT vault_id, vault_type, expires_at, wrapped_vault_key FROM vaults");
  GORV_TRY(st);
  VaultMap vaults;
  for (;;) {
    auto more = st->step();
    GORV_TRY(more);
    if (!*more) break;
    auto row = st->row<std::string, std::string, std::optional<std::int64_t>, std::vector<std::uint8_t>>();
    GORV_TRY(row);
    auto& [id, type_text, expires, wrapped] = *row;

    const records::VaultType type = detail::vault_kind(type_text);  // unknown texts open as personal
    auto key = detail::open_vault_key(keyset, type, id, wrapped);
    GORV_TRY(key);
    std::string key_id = id;
    vaults.insert_or_assign(std::move(key_id), VaultEntry(std::move(id), type, expires, std::move(*key)));
  }
  return vaults;
}

StoreResult<ItemIndex> VaultStore::build_in_memory_index(const VaultMap& vaults) {
  return detail::read_item_index(conn_, vaults);
}

StoreResult<ItemIndex> detail::read_item_index(sql::Connection& conn, const VaultMap& vaults) {
  ItemIndex index;
  {
    // Sizing the table up front spares the rehashes of a large vault. The
    // count includes tombstones so that SQLite can answer it from an index
    // instead of reading every row twice.
    auto count = conn.prepare("SELECT COUNT(*) FROM items");
    GORV_TRY(count);
    auto row = count->step();
    GORV_TRY(row);
    if (*row) {
      auto n = count->col_int(0);
      GORV_TRY(n);
      index.reserve(static_cast<std::size_t>(std::max<std::int64_t>(*n, 0)));
    }
  }

  auto st = conn.prepare(
      "SELECT item_id, vault_id, revision, crypto_version, nonce, ciphertext FROM items WHERE deleted = 0");
  GORV_TRY(st);
  // Reused from item to item: a vault of thousands would otherwise allocate
  // and free each of these per item.
  crypto::EncryptedEnvelope env;
  std::vector<std::uint8_t> nonce;
  std::vector<std::uint8_t> aad;
  common::SecureBytes plain;
  for (;;) {
    auto more = st->step();
    GORV_TRY(more);
    if (!*more) break;
    std::string_view item_id, vault_id;
    std::uint64_t revision = 0;
    std::uint16_t version = 0;
    GORV_TRY(st->read(0, item_id, vault_id, revision, version, nonce, env.ciphertext));

    // Items of vaults this account cannot open are left out, not fatal.
    const auto vault = vaults.find(vault_id);
    if (vault == vaults.end()) continue;
    if (nonce.size() != crypto::EncryptedEnvelope::kNonceSize) return std::unexpected(bad_key_material());

    env.crypto_version = version;
    std::copy(nonce.begin(), nonce.end(), env.nonce.begin());
    crypto::item_aad_into(aad, vault_id, item_id, revision, version);
    if (auto opened = crypto::decrypt_aead_into(vault->second.vault_key, env, aad, plain); !opened)
      return std::unexpected(StoreError(opened.error()));
    // item_id is the table's primary key, so each id arrives once. The item
    // is read into its place in the index: a failure drops the whole index.
    IndexedItem& item = index.add_new(item_id);
    item.item_id.assign(item_id);
    item.vault_id = vault->first;
    item.vault_type = vault->second.vault_type;
    item.revision = revision;
    auto read = item.payload.assign_from_bytes(common::view(plain));
    sodium_memzero(plain.data(), plain.size());
    if (!read) return std::unexpected(StoreError::serialization(read.error()));
  }
  return index;
}

StoreResult<void> VaultStore::unlock(std::string_view master_password, const crypto::SecretKey& secret_key) {
  common::init_sodium();
  auto row = detail::read_account_row(conn_, std::nullopt);
  GORV_TRY(row);
  if (!*row) return std::unexpected(StoreError::account_not_found());
  detail::AccountRow& account = **row;
  if (account.account_salt.size() != crypto::SecretBytes32::kSize) return std::unexpected(bad_key_material());
  const crypto::SecretBytes32 salt(std::span<const std::uint8_t, 32>(account.account_salt.data(), 32));

  auto params = crypto::KdfParams::from_json(account.kdf_params_json);
  if (!params) return std::unexpected(StoreError::serialization(params.error().detail()));

  auto keys = crypto::derive_account_keys(master_password, secret_key, account.email, salt, *params);
  if (!keys) return std::unexpected(StoreError(keys.error()));

  auto envelope = crypto::EncryptedEnvelope::from_json(as_text(account.encrypted_keyset));
  if (!envelope) return std::unexpected(StoreError::serialization(envelope.error().detail()));
  auto keyset =
      crypto::unwrap_keyset(keys->auk, *envelope, account.account_id, account.keyset_version, *params, account.email);
  if (!keyset) return std::unexpected(StoreError(keyset.error()));

  auto vaults = load_vault_keys(*keyset);
  GORV_TRY(vaults);
  auto index = build_in_memory_index(*vaults);
  GORV_TRY(index);

  // Everything opened: only now replace whatever state was there before.
  UnlockedState state;
  state.account_id = std::move(account.account_id);
  state.email = std::move(account.email);
  state.vaults = std::move(*vaults);
  state.index = std::move(*index);
  state.auth_token = std::move(keys->server_auth);
  state.keyset = std::move(*keyset);
  keys->wipe();
  unlocked_.reset();
  unlocked_.emplace(std::move(state));
  return {};
}

}  // namespace gorv::store
