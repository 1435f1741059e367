// Device-pairing links.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ffi/pairing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto link = gorv::ffi::parse_pairing_uri(text);
  (void)link;
  // A rejected link is a normal run too, so the answer is 0 whatever the parse gave.
  return 0;
}
