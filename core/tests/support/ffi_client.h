// A small client for contract tests: loads the built libgorv_ffi.so with
// dlopen, binds the four exported functions by name and talks JSON text to
// it, as the app does.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "gorv_ffi.h"
#include "support/temp_dir.h"

namespace gorv::testing {

struct FfiApi {
  GorvHandle* (*open)(const char*) = nullptr;
  char* (*call)(GorvHandle*, const char*) = nullptr;
  void (*close)(GorvHandle*) = nullptr;
  void (*free_string)(char*) = nullptr;

  // Loads the library once per path (it stays loaded for the process) and
  // throws std::runtime_error when it or one of the four names is missing.
  static const FfiApi& load(const std::string& library_path);

  // Calls and copies the reply text, then gives it back with free_string.
  std::string call_text(GorvHandle* handle, const char* request) const;
};

#ifdef GORV_FFI_PATH
inline const FfiApi& ffi_api() { return FfiApi::load(GORV_FFI_PATH); }
#endif

// One open handle on a vault file; closes it when dropped.
class FfiSession {
 public:
  FfiSession(const FfiApi& api, const std::string& db_path);
  ~FfiSession();
  FfiSession(const FfiSession&) = delete;
  FfiSession& operator=(const FfiSession&) = delete;

  GorvHandle* handle() const noexcept { return handle_; }
  const FfiApi& api() const noexcept { return api_; }

  // The reply text exactly as the library wrote it.
  std::string call_text(const std::string& request) const;
  // The parsed reply envelope for {"cmd":cmd,"args":args}.
  nlohmann::json call(std::string_view cmd, const nlohmann::json& args = nullptr) const;
  // The data of a successful reply; records a test failure (and answers null)
  // when the command failed.
  nlohmann::json ok(std::string_view cmd, const nlohmann::json& args = nullptr) const;
  // The error text of a failed reply; records a test failure when it succeeded.
  std::string error(std::string_view cmd, const nlohmann::json& args = nullptr) const;

 private:
  const FfiApi& api_;
  GorvHandle* handle_ = nullptr;
};

}  // namespace gorv::testing
