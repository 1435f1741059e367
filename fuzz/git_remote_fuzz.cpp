// Git remotes and repository ids.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "import/git_detect.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The fuzzer's bytes have no terminator, so the view's length is what bounds both calls below.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)gorv::import::normalize_repo_id(text);
  (void)gorv::import::canonicalize_git_url(text);
  return 0;
}
