#include "screens/sheets.h"

namespace gorv::app {

// Not built yet.
QCoro::Task<> showResetAccountSheet(QWidget*, AppServices, bool, std::optional<QString>, std::optional<QString>) {
  co_return;
}

}  // namespace gorv::app
