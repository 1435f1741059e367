// Placeholders for the item commands until that group is built.
#include "ffi/commands.h"

namespace gorv::ffi {

// Every item and authenticator command here answers at once through command_not_available, passing
// its own command name and reading neither the store nor the arguments. The signatures equal those
// in cmd_items.cpp, so a program can link only one of the two files; both together would define
// each function twice.
CommandResult cmd_get_item(CommandContext&, const nlohmann::json&) { return command_not_available("get_item"); }
CommandResult cmd_put_item(CommandContext&, const nlohmann::json&) { return command_not_available("put_item"); }
CommandResult cmd_list_items(CommandContext&, const nlohmann::json&) { return command_not_available("list_items"); }
CommandResult cmd_delete_item(CommandContext&, const nlohmann::json&) { return command_not_available("delete_item"); }
CommandResult cmd_list_totp_items(CommandContext&, const nlohmann::json&) { return command_not_available("list_totp_items"); }
CommandResult cmd_compute_totp(CommandContext&, const nlohmann::json&) { return command_not_available("compute_totp"); }
CommandResult cmd_parse_otpauth(CommandContext&, const nlohmann::json&) { return command_not_available("parse_otpauth"); }
CommandResult cmd_build_otpauth(CommandContext&, const nlohmann::json&) { return command_not_available("build_otpauth"); }

}  // namespace gorv::ffi
