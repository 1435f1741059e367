// Account and vault commands: status, account creation, unlock and lock,
// local reset, and the e-mail and strength checks the sign-up screen uses.
#include <optional>
#include <string>
#include <utility>

#include "common/secure.h"
#include "common/text.h"
#include "crypto/password.h"
#include "crypto/secret_key.h"
#include "ffi/account.h"
#include "ffi/args.h"
#include "ffi/commands.h"
#include "store/db.h"

namespace gorv::ffi {

using nlohmann::json;

namespace {

// Copies of master passwords and key texts taken out of the arguments are
// wiped when the command ends, whichever way it ends.
struct WipeOnExit {
  std::string& text;
  ~WipeOnExit() { common::wipe_string(text); }
};

}  // namespace

std::vector<std::string> strength_user_inputs(std::string_view email, const std::vector<std::string>& extra) {
  std::vector<std::string> words = crypto::password_user_inputs(email);
  for (const auto& w : extra) {
    auto trimmed = common::trim(w);
    if (!trimmed.empty()) words.emplace_back(trimmed);
  }
  return words;
}

CommandResult cmd_status(CommandContext&, const json&) { return command_not_available("status"); }
CommandResult cmd_init_account(CommandContext&, const json&) { return command_not_available("init_account"); }
CommandResult cmd_unlock(CommandContext&, const json&) { return command_not_available("unlock"); }

CommandResult cmd_lock(CommandContext& ctx, const json&) {
  ctx.store.lock();
  return json{{"locked", true}};
}

CommandResult cmd_reset_local_vault(CommandContext& ctx, const json& args) {
  if (!flag_is_true(args, "confirm")) {
    return std::unexpected(std::string("重置本地保险库需要传入 confirm: true"));
  }
  if (auto done = ctx.store.reset_local_vault(); !done) return std::unexpected(done.error().to_string());
  return json{{"reset", true}};
}

CommandResult cmd_validate_email(CommandContext&, const json& args) {
  auto normalised = crypto::validate_email(str_or(args, "email", ""));
  if (!normalised) return json{{"valid", false}, {"error", normalised.error().to_string()}};
  return json{{"valid", true}, {"normalized", std::move(*normalised)}};
}

CommandResult cmd_check_password_strength(CommandContext&, const json& args) {
  std::string password = str_or(args, "password", "");
  WipeOnExit wipe_password{password};
  const auto words = strength_user_inputs(str_or(args, "email", ""), str_list(args, "user_inputs"));
  return crypto::evaluate_password_strength(password, words).to_json();
}

}  // namespace gorv::ffi
