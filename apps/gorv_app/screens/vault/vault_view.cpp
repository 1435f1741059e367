#include "screens/vault/vault_view.h"

namespace gorv::app {

// Not built yet: an empty page.
VaultView::VaultView(AppServices services, QWidget* parent) : QWidget(parent), _services(services) {}

}  // namespace gorv::app
