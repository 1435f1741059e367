// Placeholders for the audit and tool commands until that group is built.
#include "ffi/commands.h"

namespace gorv::ffi {

// These stand-alone answers report each audit or tool command as not available, without touching
// the store or the arguments. They define the same functions with the same signatures as
// cmd_tools.cpp, so a program can link one of the two files but not both. Callers get an ordinary
// error text, not an unknown-command one.
CommandResult cmd_list_audit(CommandContext&, const nlohmann::json&) { return command_not_available("list_audit"); }
CommandResult cmd_verify_audit(CommandContext&, const nlohmann::json&) { return command_not_available("verify_audit"); }
CommandResult cmd_inspect_raw_blobs(CommandContext&, const nlohmann::json&) { return command_not_available("inspect_raw_blobs"); }
CommandResult cmd_list_generator_drafts(CommandContext&, const nlohmann::json&) { return command_not_available("list_generator_drafts"); }
CommandResult cmd_generate_password(CommandContext&, const nlohmann::json&) { return command_not_available("generate_password"); }
CommandResult cmd_test_policy(CommandContext&, const nlohmann::json&) { return command_not_available("test_policy"); }
CommandResult cmd_decode_qr_image(CommandContext&, const nlohmann::json&) { return command_not_available("decode_qr_image"); }

}  // namespace gorv::ffi
