#pragma once

// The add and edit item sheet: the one form for creating and changing vault
// items by hand. Completes when the sheet closes.

#include <QString>

#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "screens/app_services.h"

class QWidget;

namespace gorv::app {

// Editing means existingItemId is given; existingPayload is then the item's
// decrypted payload, and the save keeps what the form does not show.
QCoro::Task<> showAddOrEditItemSheet(QWidget* context, AppServices services,
                                     std::optional<QString> existingItemId = std::nullopt,
                                     std::optional<nlohmann::json> existingPayload = std::nullopt);

}  // namespace gorv::app
