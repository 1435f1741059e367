// Authenticator input: otpauth links, migration payloads, steam links, bare
// secrets.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "import/totp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto entries = gorv::import::totp::parse_otpauth_uri(text);
  (void)entries;
  return 0;
}
