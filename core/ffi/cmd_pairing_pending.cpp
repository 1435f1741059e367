// Placeholders for the device-pairing commands until that group is built.
#include "ffi/commands.h"

namespace gorv::ffi {

CommandResult cmd_sync_build_pairing_uri(CommandContext&, const nlohmann::json&) { return command_not_available("sync_build_pairing_uri"); }
CommandResult cmd_sync_parse_pairing_uri(CommandContext&, const nlohmann::json&) { return command_not_available("sync_parse_pairing_uri"); }

}  // namespace gorv::ffi
