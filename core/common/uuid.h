#pragma once

#include <string>

namespace gorv::common {

// A fresh UUID version 7 (RFC 9562): 48-bit millisecond time, then random
// bits from the OS source; lower-case hyphenated, 36 characters.
std::string uuid7();

}  // namespace gorv::common
