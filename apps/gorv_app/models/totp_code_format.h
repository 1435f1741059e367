#pragma once

#include <QString>

namespace gorv::app {

// A one-time code grouped for reading: six characters as 3 + 3, eight as
// 4 + 4, any other length unchanged. Copies always take the ungrouped code.
QString groupTotpCode(const QString& code);

}  // namespace gorv::app
