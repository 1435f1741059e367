// Placeholders for the sharing commands until that group is built.
#include "ffi/commands.h"

namespace gorv::ffi {

// Each sharing command names itself to command_not_available and returns that answer, without
// looking at its context or arguments. These definitions share their signatures with
// cmd_share.cpp, so exactly one of the two files may be linked wherever the commands are used.
CommandResult cmd_account_share_pubkey(CommandContext&, const nlohmann::json&) { return command_not_available("account_share_pubkey"); }
CommandResult cmd_seal_direct_share(CommandContext&, const nlohmann::json&) { return command_not_available("seal_direct_share"); }
CommandResult cmd_preview_direct_share(CommandContext&, const nlohmann::json&) { return command_not_available("preview_direct_share"); }
CommandResult cmd_accept_direct_share(CommandContext&, const nlohmann::json&) { return command_not_available("accept_direct_share"); }
CommandResult cmd_export_share_inline(CommandContext&, const nlohmann::json&) { return command_not_available("export_share_inline"); }
CommandResult cmd_accept_share_inline(CommandContext&, const nlohmann::json&) { return command_not_available("accept_share_inline"); }

}  // namespace gorv::ffi
