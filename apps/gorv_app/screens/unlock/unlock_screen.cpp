#include "screens/unlock/unlock_screen.h"

namespace gorv::app {

// Not built yet: an empty page.
UnlockScreen::UnlockScreen(AppServices services, QWidget* parent) : QWidget(parent), _services(services) {}

}  // namespace gorv::app
