// The four exported functions. Nothing may unwind through them: every fault
// becomes an error reply or a null handle.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include <sodium.h>

#include "common/secure.h"
#include "common/sodium_init.h"
#include "common/text.h"
#include "ffi/dispatch.h"
#include "ffi/envelope.h"
#include "ffi/handle.h"
#include "ffi/request.h"
#include "gorv_ffi.h"

using gorv::ffi::Handle;

namespace {

// Answered when not even an error reply can be allocated; gorv_free_string
// knows it and leaves it alone, so gorv_call never returns null.
constexpr char kOutOfMemoryReply[] = R"({"error":"out of memory","ok":false})";

Handle* from_c(GorvHandle* h) noexcept { return reinterpret_cast<Handle*>(h); }
GorvHandle* to_c(Handle* h) noexcept { return reinterpret_cast<GorvHandle*>(h); }

char* to_c_string(gorv::common::SecureString& text) noexcept {
  if (text.find('\0') != gorv::common::SecureString::npos) text = gorv::ffi::kCstrEncodingReply;
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) return const_cast<char*>(kOutOfMemoryReply);
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

struct WipeArgs {
  nlohmann::json& args;
  ~WipeArgs() { gorv::ffi::wipe_json(args); }
};

char* error_reply(const char* message) noexcept {
  try {
    auto text = gorv::ffi::write_error_reply(message);
    return to_c_string(text);
  } catch (...) {
    return const_cast<char*>(kOutOfMemoryReply);
  }
}

}  // namespace

extern "C" {

GORV_API GorvHandle* gorv_open(const char* db_path) {
  if (db_path == nullptr) return nullptr;
  try {
    gorv::common::init_sodium();
    std::string_view path(db_path);
    if (!gorv::common::is_valid_utf8(path)) return nullptr;
    auto handle = gorv::ffi::open_handle(path);
    if (!handle) {
      std::fprintf(stderr, "[gorv-ffi] gorv_open failed for %s: %s\n", db_path, handle.error().c_str());
      return nullptr;
    }
    return to_c(handle->release());
  } catch (...) {
    return nullptr;
  }
}

GORV_API char* gorv_call(GorvHandle* handle, const char* request_json) {
  if (handle == nullptr || request_json == nullptr) return error_reply("null FFI pointer");
  try {
    std::string_view text(request_json);
    if (!gorv::common::is_valid_utf8(text)) return error_reply("invalid UTF-8 request");
    auto request = gorv::ffi::parse_request(text);
    if (!request) {
      std::string message = "invalid request JSON: " + request.error();
      return error_reply(message.c_str());
    }
    // Master passwords and secret-key texts arrive in the arguments.
    WipeArgs wipe_args{request->args};
    return gorv::ffi::run_command(*from_c(handle), request->cmd, request->args, &to_c_string);
  } catch (const std::bad_alloc&) {
    return error_reply("out of memory");
  } catch (const std::exception& e) {
    return error_reply(e.what());
  } catch (...) {
    return error_reply("internal error");
  }
}

GORV_API void gorv_close(GorvHandle* handle) {
  if (handle == nullptr) return;
  // Dropping the store closes its connection and wipes every key it holds.
  delete from_c(handle);
}

GORV_API void gorv_free_string(char* s) {
  if (s == nullptr || s == kOutOfMemoryReply) return;
  sodium_memzero(s, std::strlen(s));
  std::free(s);
}

}  // extern "C"
