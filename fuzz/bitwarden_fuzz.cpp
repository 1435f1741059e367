// Bitwarden exports without a password: JSON and CSV readers, form detection
// and the mapping into payloads.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "import/bitwarden/bitwarden.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto preview = gorv::import::bitwarden::preview_bitwarden(text, std::nullopt);
  (void)preview;
  return 0;
}
