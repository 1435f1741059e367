#include "screens/authenticator/authenticator_view.h"

namespace gorv::app {

// Not built yet: an empty page.
AuthenticatorView::AuthenticatorView(AppServices services, QWidget* parent) : QWidget(parent), _services(services) {}

}  // namespace gorv::app
