// Placeholders for the sync commands until that group is built.
#include "ffi/commands.h"

namespace gorv::ffi {

// Each handler ignores its context and arguments and answers with an error built from its own
// name, such as "command `sync_status` is not available yet". The dispatcher's table takes the
// address of every listed command, so these definitions must exist for it to link. The name
// literal is typed by hand and has to match the listed one.
CommandResult cmd_sync_status(CommandContext&, const nlohmann::json&) { return command_not_available("sync_status"); }
CommandResult cmd_sync_set_relay(CommandContext&, const nlohmann::json&) { return command_not_available("sync_set_relay"); }
CommandResult cmd_sync_export(CommandContext&, const nlohmann::json&) { return command_not_available("sync_export"); }
CommandResult cmd_sync_apply_pull(CommandContext&, const nlohmann::json&) { return command_not_available("sync_apply_pull"); }
CommandResult cmd_sync_mark_pushed(CommandContext&, const nlohmann::json&) { return command_not_available("sync_mark_pushed"); }
CommandResult cmd_sync_derive_login_auth(CommandContext&, const nlohmann::json&) { return command_not_available("sync_derive_login_auth"); }
CommandResult cmd_sync_import_account(CommandContext&, const nlohmann::json&) { return command_not_available("sync_import_account"); }

}  // namespace gorv::ffi
