// Placeholders for the master-password change commands until that group is built.
#include "ffi/commands.h"

namespace gorv::ffi {

CommandResult cmd_prepare_password_change(CommandContext&, const nlohmann::json&) { return command_not_available("prepare_password_change"); }
CommandResult cmd_commit_password_change(CommandContext&, const nlohmann::json&) { return command_not_available("commit_password_change"); }
CommandResult cmd_cancel_password_change(CommandContext&, const nlohmann::json&) { return command_not_available("cancel_password_change"); }
CommandResult cmd_change_master_password(CommandContext&, const nlohmann::json&) { return command_not_available("change_master_password"); }

}  // namespace gorv::ffi
