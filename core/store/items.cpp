// Items: per-item sealed rows in `items`, kept in step with the in-memory
// index, which serves every read.
#include "common/clock.h"
#include "common/text.h"
#include "common/uuid.h"
#include "crypto/aead.h"
#include "store/sync_internal.h"
#include "store/vault_store.h"
#include "common/try.h"

namespace gorv::store {

namespace {

// True when one of the item's bindings names the repository, ignoring ASCII case. Kinds that carry
// no repository list never match.
bool repo_matches(const records::ItemPayload& payload, std::string_view repo_id) {
  const auto* repos = payload.git_repos();
  if (repos == nullptr) return false;
  for (const auto& binding : *repos)
    if (binding.repo_id.size() == repo_id.size() && common::ascii_iequals(binding.repo_id, repo_id)) return true;
  return false;
}

}  // namespace

// A single write: the statements live for this call only, and the current revision is looked up in
// the index.
StoreResult<std::string> VaultStore::put_item(std::string_view vault_id, const std::optional<std::string>& item_id,
                                              records::ItemPayload payload) {
  ItemStatements statements;
  return put_item_with(vault_id, item_id, std::move(payload), statements, std::nullopt);
}

// Seals the payload, writes its row and then updates the index. A caller writing many items can
// pass the same statements each time to reuse them. A live_revision it passes is trusted as the
// item's current one and replaces the index lookup.
StoreResult<std::string> VaultStore::put_item_with(std::string_view vault_id, const std::optional<std::string>& item_id,
                                                   records::ItemPayload payload, ItemStatements& statements,
                                                   std::optional<std::uint64_t> live_revision) {
  if (!unlocked_) return std::unexpected(StoreError::vault_locked());
  const auto vault = unlocked_->vaults.find(vault_id);
  // The vault must be known before anything else happens, since its key seals the item.
  if (vault == unlocked_->vaults.end()) return std::unexpected(StoreError::not_found(std::string(vault_id)));

  std::string id = item_id ? *item_id : common::uuid7();
  // Revisions come from the index: an id that is only a tombstone starts over.
  if (!live_revision) {
    if (const auto existing = unlocked_->index.find(id); existing != unlocked_->index.end())
      live_revision = existing->second.revision;
  }
  // A live item at revision 4 is written as 5; an id that is not in the index starts at 1.
  const std::uint64_t revision = live_revision ? *live_revision + 1 : 1;

  crypto::EncryptedEnvelope env;
  {
    const common::SecureString plain = payload.to_bytes();
    // Vault, id, revision and format version are authenticated with the ciphertext. Changing one
    // of them in a row without sealing again would make the item impossible to decrypt, so a move
    // to another vault also has to go through here.
    const auto aad = crypto::item_aad(vault_id, id, revision, crypto::EncryptedEnvelope::kCurrentVersion);
    auto sealed = crypto::encrypt_aead(vault->second.vault_key, common::view(plain), aad);
    if (!sealed) return std::unexpected(StoreError(sealed.error()));
    env = std::move(*sealed);
  }

  // Both statements below number their parameters alike, so one binder serves them; a change to
  // the order in one has to be made in the other and here.
  const auto bind_row = [&](sql::Statement& st) {
    st.bind(1, id)
        .bind(2, vault_id)
        .bind(3, static_cast<std::int64_t>(revision))
        .bind(4, static_cast<std::int64_t>(env.crypto_version))
        .bind_blob(5, env.nonce)
        .bind_blob(6, env.ciphertext)
        .bind(7, common::now_unix());
  };
  // A live item has its row: updating it in place spares the failed insert
  // an upsert tries first. The upsert remains for new ids and tombstones,
  // and for a row that is not there after all.
  bool written = false;
  if (live_revision) {
    auto st = detail::reuse(conn_, statements.update,
                            "UPDATE items SET vault_id = ?2, revision = ?3, crypto_version = ?4, nonce = ?5, "
                            "ciphertext = ?6, deleted = 0, dirty = 1, local_updated_at = ?7 WHERE item_id = ?1");
    GORV_TRY(st);
    bind_row(**st);
    GORV_TRY((*st)->run());
    // Zero changed rows means the index knew the item but the table did not, and the upsert then
    // writes it.
    written = conn_.changes() == 1;
  }
  // On a conflict the upsert also clears the deleted flag, which brings a tombstone back as a live
  // item. Like the update, it marks the row dirty.
  if (!written) {
    auto st = detail::reuse(
        conn_, statements.upsert,
        "INSERT INTO items (item_id, vault_id, revision, crypto_version, nonce, ciphertext, deleted, dirty, "
        "local_updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, 1, ?7) "
        "ON CONFLICT(item_id) DO UPDATE SET vault_id = excluded.vault_id, revision = excluded.revision, "
        "crypto_version = excluded.crypto_version, nonce = excluded.nonce, ciphertext = excluded.ciphertext, "
        "deleted = 0, dirty = 1, local_updated_at = excluded.local_updated_at");
    GORV_TRY(st);
    bind_row(**st);
    GORV_TRY((*st)->run());
  }

  // The index changes only after the row was written, so a failed write leaves the old entry in
  // place. Inside a transaction the caller must take the entry out again if the commit fails, as
  // put_new_items does.
  IndexedItem entry{id, std::string(vault_id), vault->second.vault_type, revision, std::move(payload)};
  unlocked_->index.insert_or_assign(id, std::move(entry));
  return id;
}

// Answers from the index without touching the database. The caller gets its own clone, so changing
// it does not alter the stored item.
StoreResult<records::ItemPayload> VaultStore::get_item(std::string_view item_id) const {
  if (!unlocked_) return std::unexpected(StoreError::vault_locked());
  const auto it = unlocked_->index.find(item_id);
  if (it == unlocked_->index.end()) return std::unexpected(StoreError::not_found(std::string(item_id)));
  return it->second.payload.clone();
}

StoreResult<void> VaultStore::delete_item(std::string_view item_id) {
  if (!unlocked_) return std::unexpected(StoreError::vault_locked());
  // A copy, because item_id may point into the very entry that erase destroys, and the id is still
  // needed afterwards.
  const std::string id(item_id);
  // An unknown id and one that was already deleted both end here as not found.
  if (unlocked_->index.erase(id) == 0) return std::unexpected(StoreError::not_found(id));
  // The tombstone keeps its revision and last ciphertext for the relay.
  auto st = conn_.prepare("UPDATE items SET deleted = 1, dirty = 1, local_updated_at = ?1 WHERE item_id = ?2");
  GORV_TRY(st);
  st->bind(1, common::now_unix()).bind(2, id);
  return st->run();
}

// Returns clones in index order, not sorted. No match is reported as an error, so on success the
// list holds at least one item.
StoreResult<std::vector<records::ItemPayload>> VaultStore::collect_repo_items(std::string_view repo_id) const {
  if (!unlocked_) return std::unexpected(StoreError::vault_locked());
  std::vector<records::ItemPayload> out;
  for (const auto& [id, item] : unlocked_->index)
    if (repo_matches(item.payload, repo_id)) out.push_back(item.payload.clone());
  if (out.empty())
    return std::unexpected(StoreError::not_found("no items bound to repository " + std::string(repo_id)));
  return out;
}

// Clones every item of every vault in index order. Unlike collect_repo_items, it returns an empty
// list when there are none.
StoreResult<std::vector<UnlockedItem>> VaultStore::all_unlocked_items() const {
  if (!unlocked_) return std::unexpected(StoreError::vault_locked());
  std::vector<UnlockedItem> out;
  out.reserve(unlocked_->index.size());
  for (const auto& [id, item] : unlocked_->index)
    out.push_back(UnlockedItem{item.item_id, item.vault_id, item.vault_type, item.payload.clone()});
  return out;
}

}  // namespace gorv::store
