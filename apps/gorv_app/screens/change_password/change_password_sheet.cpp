#include "screens/sheets.h"

namespace gorv::app {

// Not built yet.
QCoro::Task<> showChangeMasterPasswordSheet(QWidget*, AppServices) { co_return; }

}  // namespace gorv::app
