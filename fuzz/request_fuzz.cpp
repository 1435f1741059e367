// gorv_call's request reader and every command's argument readers, on a
// locked handle and on an unlocked one: any bytes must give one well-formed
// reply envelope.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "gorv_ffi.h"

namespace {

std::string fresh_vault_path() {
  char tmpl[] = "/tmp/gorv-fuzz-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) std::abort();
  return std::string(tmpl) + "/v/holdmere.db";
}

nlohmann::json call(GorvHandle* h, const std::string& request) {
  char* reply = gorv_call(h, request.c_str());
  if (reply == nullptr) std::abort();
  auto parsed = nlohmann::json::parse(reply, nullptr, false);
  gorv_free_string(reply);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("ok") || !parsed["ok"].is_boolean())
    std::abort();
  return parsed;
}

GorvHandle* locked_handle() {
  static GorvHandle* h = gorv_open(fresh_vault_path().c_str());
  return h;
}

GorvHandle* unlocked_handle() {
  static GorvHandle* h = [] {
    GorvHandle* opened = gorv_open(fresh_vault_path().c_str());
    const auto r = call(opened, nlohmann::json{{"cmd", "init_account"},
                                               {"args", {{"email", "fuzz@example.com"},
                                                         {"master_password", "correct horse battery"}}}}
                                    .dump());
    if (r["ok"] != true) std::abort();
    return opened;
  }();
  return h;
}

// Commands that would change which account or state the handles are in, or
// run a key derivation per input (which would stall the fuzzer).
bool is_left_out(const std::string& request) {
  static constexpr std::array<std::string_view, 10> kLeftOut = {
      "init_account",           "unlock",   "lock", "reset_local_vault", "sync_import_account",
      "sync_derive_login_auth", "prepare_password_change", "commit_password_change",
      "change_master_password", "cancel_password_change"};
  const auto parsed = nlohmann::json::parse(request, nullptr, false);
  const nlohmann::json* cmd = nullptr;
  if (parsed.is_object() && parsed.contains("cmd")) cmd = &parsed["cmd"];
  if (parsed.is_array() && !parsed.empty()) cmd = &parsed[0];
  if (cmd == nullptr || !cmd->is_string()) return false;
  const auto& name = cmd->get_ref<const std::string&>();
  for (const auto left_out : kLeftOut) {
    if (name == left_out) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string req(reinterpret_cast<const char*>(data), size);
  // The C interface reads up to the first NUL; judge the request it will see.
  req.resize(std::char_traits<char>::length(req.c_str()));
  if (is_left_out(req)) return 0;
  (void)call(locked_handle(), req);
  (void)call(unlocked_handle(), req);
  return 0;
}
