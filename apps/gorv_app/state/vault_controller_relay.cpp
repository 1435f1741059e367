// Relay sync, relay account flows and direct shares.

#include "state/vault_controller.h"

namespace gorv::app {

void VaultController::_maybeBackgroundSync() {
  // No sync round exists in this build yet; the operations that change items
  // already call this at the point where a silent round belongs.
}

}  // namespace gorv::app
