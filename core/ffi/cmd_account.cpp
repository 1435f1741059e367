// Placeholders for the account commands until that group is built.
#include "ffi/commands.h"

namespace gorv::ffi {

CommandResult cmd_status(CommandContext&, const nlohmann::json&) { return command_not_available("status"); }
CommandResult cmd_init_account(CommandContext&, const nlohmann::json&) { return command_not_available("init_account"); }
CommandResult cmd_unlock(CommandContext&, const nlohmann::json&) { return command_not_available("unlock"); }
CommandResult cmd_lock(CommandContext&, const nlohmann::json&) { return command_not_available("lock"); }
CommandResult cmd_reset_local_vault(CommandContext&, const nlohmann::json&) { return command_not_available("reset_local_vault"); }
CommandResult cmd_validate_email(CommandContext&, const nlohmann::json&) { return command_not_available("validate_email"); }
CommandResult cmd_check_password_strength(CommandContext&, const nlohmann::json&) { return command_not_available("check_password_strength"); }

}  // namespace gorv::ffi
