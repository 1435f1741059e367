// Writing many items at once (the Bitwarden and .env imports): one
// transaction around put_item, so the file is synced once for the whole batch
// instead of once per item.
#include <string>
#include <unordered_set>
#include <vector>

#include "store/sqlite.h"
#include "store/vault_store.h"

namespace gorv::store {

VaultStore::PutItemsOutcome VaultStore::put_items(std::string_view vault_id, std::vector<ItemWrite> writes) {
  PutItemsOutcome out;
  if (!unlocked_) {
    out.error = StoreError::vault_locked();
    return out;
  }
  auto tx = sql::Transaction::begin(conn_);
  if (!tx) {
    out.error = std::move(tx.error());
    return out;
  }
  // What the index held for each id before the batch first touched it, so
  // that a lost commit can put it back: absent for new ids, the old entry for
  // replaced ones. The old entry is moved out, not copied: the write puts the
  // new one in its place.
  std::vector<std::pair<std::string, std::optional<IndexedItem>>> before;
  std::unordered_set<std::string> seen;
  ItemStatements statements;  // prepared once for the batch
  for (auto& write : writes) {
    std::optional<std::uint64_t> live_revision;
    const bool first_touch = write.item_id && !seen.contains(*write.item_id);
    if (first_touch) {
      std::optional<IndexedItem> old = unlocked_->index.take(*write.item_id);
      if (old) live_revision = old->revision;
      before.emplace_back(*write.item_id, std::move(old));
      seen.insert(*write.item_id);
    }
    auto id = put_item_with(vault_id, write.item_id, std::move(write.payload), statements, live_revision);
    if (!id) {
      // Not written: the item stays as it was.
      if (first_touch) {
        if (auto& [old_id, old] = before.back(); old) unlocked_->index.insert_or_assign(old_id, std::move(*old));
        before.pop_back();
      }
      out.error = std::move(id.error());
      break;
    }
    if (!write.item_id) before.emplace_back(*id, std::nullopt);
    ++out.stored;
  }
  // Keep what was stored before a failure. A failed commit (or a fault that
  // made SQLite roll the transaction back already) leaves none of the rows in
  // the file, so the index must not keep them either.
  if (auto committed = tx->commit(); !committed) {
    for (auto& [id, old] : before) {
      if (old)
        unlocked_->index.insert_or_assign(id, std::move(*old));
      else
        unlocked_->index.erase(id);
    }
    if (!out.error) out.error = std::move(committed.error());
    out.stored = 0;
  }
  return out;
}

VaultStore::PutItemsOutcome VaultStore::put_new_items(std::string_view vault_id, std::vector<records::ItemPayload> payloads) {
  std::vector<ItemWrite> writes;
  writes.reserve(payloads.size());
  for (auto& payload : payloads) writes.push_back(ItemWrite{std::nullopt, std::move(payload)});
  return put_items(vault_id, std::move(writes));
}

}  // namespace gorv::store
