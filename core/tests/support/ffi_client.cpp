/*
 * Loads a shared library at run time and exchanges JSON text with it through four C function
 * pointers. FfiApi::load keeps one bound table per path behind a mutex, and an FfiSession borrows
 * that table for as long as its handle is open. Requests go from call to call_text to the library,
 * and ok and error then check the parsed reply and record a test failure when it is not the
 * outcome they expect.
 */
#include "support/ffi_client.h"

#include <dlfcn.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <gtest/gtest.h>

namespace gorv::testing {

namespace {

template <class F>
F bind(void* lib, const char* name, const std::string& path) {
  void* sym = dlsym(lib, name);
  if (sym == nullptr) throw std::runtime_error(std::string("symbol ") + name + " missing from " + path);
  return reinterpret_cast<F>(sym);
}

}  // namespace

const FfiApi& FfiApi::load(const std::string& library_path) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<FfiApi>> loaded;
  std::lock_guard guard(mu);
  auto& slot = loaded[library_path];
  if (!slot) {
    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a test.
    void* lib = dlopen(library_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
    auto api = std::make_unique<FfiApi>();
    api->open = bind<decltype(api->open)>(lib, "gorv_open", library_path);
    api->call = bind<decltype(api->call)>(lib, "gorv_call", library_path);
    api->close = bind<decltype(api->close)>(lib, "gorv_close", library_path);
    api->free_string = bind<decltype(api->free_string)>(lib, "gorv_free_string", library_path);
    // Stored only once all four names are bound, so a load that threw leaves the slot null and the
    // next call tries again.
    slot = std::move(api);
  }
  return *slot;
}

std::string FfiApi::call_text(GorvHandle* handle, const char* request) const {
  char* reply = call(handle, request);
  if (reply == nullptr) {
    ADD_FAILURE() << "gorv_call returned null";
    return {};
  }
  std::string text(reply);
  // The text is copied first, because the reply must go back to the library that allocated it.
  free_string(reply);
  return text;
}

FfiSession::FfiSession(const FfiApi& api, const std::string& db_path) : api_(api) {
  handle_ = api_.open(db_path.c_str());
  // A constructor that throws gets no destructor call, so close never sees this null handle.
  if (handle_ == nullptr) throw std::runtime_error("gorv_open failed for " + db_path);
}

FfiSession::~FfiSession() { api_.close(handle_); }

std::string FfiSession::call_text(const std::string& request) const {
  return api_.call_text(handle_, request.c_str());
}

nlohmann::json FfiSession::call(std::string_view cmd, const nlohmann::json& args) const {
  nlohmann::json request = {{"cmd", cmd}, {"args", args}};
  return nlohmann::json::parse(call_text(request.dump()));
}

nlohmann::json FfiSession::ok(std::string_view cmd, const nlohmann::json& args) const {
  nlohmann::json reply = call(cmd, args);
  if (reply.value("ok", false) != true) {
    ADD_FAILURE() << cmd << " failed: " << reply.dump();
    return nullptr;
  }
  return reply["data"];
}

std::string FfiSession::error(std::string_view cmd, const nlohmann::json& args) const {
  nlohmann::json reply = call(cmd, args);
  // The default is true here and false in ok(), so a reply without "ok" satisfies neither.
  if (reply.value("ok", true) != false || !reply.contains("error") || !reply["error"].is_string()) {
    ADD_FAILURE() << cmd << " did not fail: " << reply.dump();
    return {};
  }
  return reply["error"].get<std::string>();
}

}  // namespace gorv::testing
