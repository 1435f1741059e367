// The store's lifetime and its lock state.
#include "store/db.h"

namespace gorv::store {

VaultStore::VaultStore(sql::Connection conn) noexcept : conn_(std::move(conn)) {}
VaultStore::VaultStore(VaultStore&&) noexcept = default;
VaultStore& VaultStore::operator=(VaultStore&&) noexcept = default;
// Members go in reverse order: the keys are wiped, then the connection closes.
VaultStore::~VaultStore() = default;

void VaultStore::lock() noexcept {
  pending_change_.reset();
}

}  // namespace gorv::store
