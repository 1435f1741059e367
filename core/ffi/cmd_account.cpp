// Account and vault commands: status, account creation, unlock and lock,
// local reset, and the e-mail and strength checks the sign-up screen uses.
#include <string>

#include "ffi/args.h"
#include "ffi/commands.h"
#include "store/db.h"

namespace gorv::ffi {

using nlohmann::json;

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

CommandResult cmd_validate_email(CommandContext&, const json&) { return command_not_available("validate_email"); }
CommandResult cmd_check_password_strength(CommandContext&, const json&) {
  return command_not_available("check_password_strength");
}

}  // namespace gorv::ffi
