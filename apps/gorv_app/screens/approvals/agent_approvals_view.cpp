#include "screens/approvals/agent_approvals_view.h"

namespace gorv::app {

// Not built yet: an empty page.
AgentApprovalsView::AgentApprovalsView(AppServices services, QWidget* parent) : QWidget(parent), _services(services) {}

}  // namespace gorv::app
