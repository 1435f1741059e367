#include "screens/sheets.h"

namespace gorv::app {

// Not built yet: nothing is scanned.
QCoro::Task<std::optional<QString>> showQrScannerSheet(QWidget*, AppServices, QString, QString) {
  co_return std::nullopt;
}

}  // namespace gorv::app
