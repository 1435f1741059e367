// Writing many new items at once (the Bitwarden import): one transaction
// around put_item, so the file is synced once for the whole batch.
#include <string>
#include <vector>

#include "store/db.h"
#include "store/sqlite.h"

namespace gorv::store {

VaultStore::PutItemsOutcome VaultStore::put_new_items(std::string_view vault_id, std::vector<ItemPayload> payloads) {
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
  std::vector<std::string> ids;
  ids.reserve(payloads.size());
  for (auto& payload : payloads) {
    auto id = put_item(vault_id, std::nullopt, std::move(payload));
    if (!id) {
      out.error = std::move(id.error());
      break;
    }
    ids.push_back(std::move(*id));
  }
  // Keep what was stored before a failure. A failed commit (or a fault that
  // made SQLite roll the transaction back already) leaves none of the rows in
  // the file, so the index must not keep them either.
  if (auto committed = tx->commit(); !committed) {
    for (const auto& id : ids) unlocked_->index.erase(id);
    if (!out.error) out.error = std::move(committed.error());
    return out;
  }
  out.stored = ids.size();
  return out;
}

}  // namespace gorv::store
