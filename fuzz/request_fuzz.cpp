// gorv_call's request reader and every command's argument readers, on a
// locked handle: any bytes must give one well-formed reply envelope.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "gorv_ffi.h"

namespace {
GorvHandle* handle() {
  static GorvHandle* h = [] {
    char tmpl[] = "/tmp/gorv-fuzz-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    return gorv_open((std::string(tmpl) + "/v/holdmere.db").c_str());
  }();
  return h;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string req(reinterpret_cast<const char*>(data), size);
  // Keep the vault intact between runs: the fuzzer must not reset or create
  // accounts (a key derivation per input would stall it).
  if (req.find("reset_local_vault") != std::string::npos || req.find("init_account") != std::string::npos ||
      req.find("unlock") != std::string::npos || req.find("sync_import_account") != std::string::npos ||
      req.find("derive") != std::string::npos || req.find("password") != std::string::npos)
    return 0;
  char* reply = gorv_call(handle(), req.c_str());
  if (reply == nullptr) std::abort();
  const auto parsed = nlohmann::json::parse(reply, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("ok") || !parsed["ok"].is_boolean())
    std::abort();
  gorv_free_string(reply);
  return 0;
}
