#include "screens/tools/tools_view.h"

namespace gorv::app {

// Not built yet: an empty page.
ToolsView::ToolsView(AppServices services, QWidget* parent) : QWidget(parent), _services(services) {}

}  // namespace gorv::app
