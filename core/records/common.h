// Shared pieces of the record headers; include records/records.h instead.
#pragma once

#include <expected>
#include <string>

namespace gorv::records {

// What every record reader returns: the record, or an error text that names
// the key, the expected type or the bad value (and, for bytes, the line and
// column), never any other part of the input.
template <class T>
using ReadResult = std::expected<T, std::string>;

}  // namespace gorv::records
