// Placeholders for the environment-file import commands until that group is built.
#include "ffi/commands.h"

namespace gorv::ffi {

CommandResult cmd_import_env(CommandContext&, const nlohmann::json&) { return command_not_available("import_env"); }

}  // namespace gorv::ffi
