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
