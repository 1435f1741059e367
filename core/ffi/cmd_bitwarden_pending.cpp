// Placeholders for the Bitwarden import commands until that group is built.
#include "ffi/commands.h"

namespace gorv::ffi {

CommandResult cmd_import_bitwarden(CommandContext&, const nlohmann::json&) { return command_not_available("import_bitwarden"); }
CommandResult cmd_preview_bitwarden(CommandContext&, const nlohmann::json&) { return command_not_available("preview_bitwarden"); }

}  // namespace gorv::ffi
