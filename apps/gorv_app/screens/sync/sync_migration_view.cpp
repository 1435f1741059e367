#include "screens/sync/sync_migration_view.h"

namespace gorv::app {

// Not built yet: an empty page.
SyncMigrationView::SyncMigrationView(AppServices services, QWidget* parent) : QWidget(parent), _services(services) {}

}  // namespace gorv::app
