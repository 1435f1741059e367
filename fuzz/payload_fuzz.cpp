// The item payload byte reader: decrypted items and received shares pass
// through it, so any bytes must give a payload or an error, and a payload
// must survive a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "records/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto p = gorv::records::ItemPayload::from_bytes(bytes);
  if (!p) return 0;
  const auto written = p->to_bytes();
  auto again = gorv::records::ItemPayload::from_bytes(gorv::common::view(written));
  if (!again) std::abort();
  if (gorv::common::view(again->to_bytes()) != gorv::common::view(written)) std::abort();
  return 0;
}
