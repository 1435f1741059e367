/*
 * Opens a store and wraps it in a heap-allocated Handle, or passes the store's error on as text.
 */
#include "ffi/handle.h"

#include <utility>

#include "store/vault_store.h"

namespace gorv::ffi {

// Lives here because deleting needs the complete VaultStore type.
void VaultStoreDeleter::operator()(store::VaultStore* s) const noexcept { delete s; }

std::expected<std::unique_ptr<Handle>, std::string> open_handle(std::string_view path) {
  auto opened = store::VaultStore::open(path);
  if (!opened) return std::unexpected(opened.error().to_string());
  auto handle = std::make_unique<Handle>();
  handle->db_path = std::string(path);
  handle->store.reset(new store::VaultStore(std::move(*opened)));
  return handle;
}

}  // namespace gorv::ffi
