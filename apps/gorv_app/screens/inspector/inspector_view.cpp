#include "screens/inspector/inspector_view.h"

namespace gorv::app {

// Not built yet: an empty page.
InspectorView::InspectorView(AppServices services, QWidget* parent) : QWidget(parent), _services(services) {}

}  // namespace gorv::app
