#pragma once

// The modal sheets more than one screen opens. Each completes when its sheet
// closes; the caller checks that it is itself still alive (QPointer) after the
// co_await before touching its own state.

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "screens/app_services.h"

class QWidget;

namespace gorv::app {

// The QR scanner sheet: one trimmed, non-empty text, or nothing.
QCoro::Task<std::optional<QString>> showQrScannerSheet(QWidget* context, AppServices services, QString title,
                                                       QString subtitle);

// The account reset sheet.
QCoro::Task<> showResetAccountSheet(QWidget* context, AppServices services, bool localVaultPresent,
                                    std::optional<QString> email, std::optional<QString> relayUrl);

// The change-master-password sheet.
QCoro::Task<> showChangeMasterPasswordSheet(QWidget* context, AppServices services);

}  // namespace gorv::app
