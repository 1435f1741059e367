// .env text: parsing never fails, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "import/dotenv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto out = gorv::import::parse_and_classify_dotenv(text, "dev", "github.com/acme/app");
  (void)out;
  return 0;
}
