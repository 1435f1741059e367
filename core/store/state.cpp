// The store's lifetime and its lock state.
#include "store/vault_store.h"

namespace gorv::store {

VaultStore::VaultStore(VaultFileLock lock, sql::Connection conn) noexcept
    : file_lock_(std::move(lock)), conn_(std::move(conn)) {}
VaultStore::VaultStore(VaultStore&&) noexcept = default;
// The old connection closes before the old file lock is let go of, as in the
// destructor.
VaultStore& VaultStore::operator=(VaultStore&& other) noexcept {
  if (this != &other) {
    unlocked_ = std::move(other.unlocked_);
    pending_change_ = std::move(other.pending_change_);
    conn_ = std::move(other.conn_);
    file_lock_ = std::move(other.file_lock_);
  }
  return *this;
}
// Members go in reverse order: the keys are wiped, the connection closes,
// then the file lock is let go of.
VaultStore::~VaultStore() = default;

void VaultStore::lock() noexcept {
  pending_change_.reset();
  unlocked_.reset();
}

std::string_view to_string(ShareRole r) noexcept {
  switch (r) {
    case ShareRole::Editor: return "editor";
    case ShareRole::Viewer: return "viewer";
    case ShareRole::NoRevealUi: return "no_reveal_ui";
    case ShareRole::DelegatedProxy: return "delegated_proxy";
  }
  return "editor";
}

}  // namespace gorv::store
