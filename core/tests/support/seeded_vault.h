// One closed vault file with an account, made once per test program and
// copied for each test, so a test pays for the account's key derivation only
// when it unlocks.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/ffi_client.h"

namespace gorv::testing {

struct SeededVault {
  std::string email;
  std::string master_password;
  std::string secret_key;
  std::filesystem::path file;  // closed

#ifdef GORV_FFI_PATH
  // The process-wide seed, created on first use.
  static const SeededVault& get() {
    static const SeededVault seed = create(ffi_api());
    return seed;
  }
#endif
  // A new seed in a temporary folder that lives until the process ends.
  static SeededVault create(const FfiApi& api);

  // A copy of the seed at dir/name; answers its path.
  std::string copy_to(const std::filesystem::path& dir, const std::string& name = "vault.db") const;

  nlohmann::json unlock_args() const {
    return {{"master_password", master_password}, {"secret_key", secret_key}};
  }
};

// True when the reply text is exactly one of the two envelope shapes:
// {"data":{...},"ok":true} or {"error":"...","ok":false}.
bool is_envelope(const std::string& reply_text);

}  // namespace gorv::testing
