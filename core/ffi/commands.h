// The command handlers behind gorv_call, one per command name. Every handler
// runs with the handle's lock held and answers either the reply's data object
// or the error text that becomes the reply's "error".
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "common/secure.h"
#include "ffi/command_list.h"

namespace gorv::records {
class StoreError;
}

namespace gorv::store {
class VaultStore;
}

namespace gorv::ffi {

using CommandResult = std::expected<nlohmann::json, std::string>;

// A store error as a command's error text.
std::unexpected<std::string> fail(const records::StoreError& e);

// Copies of passwords and key texts taken out of the arguments are wiped when
// the command ends, whichever way it ends.
struct WipeOnExit {
  std::string& text;
  ~WipeOnExit() { common::wipe_string(text); }
};

// What a handler may touch: the open store and the path the handle was opened
// with. Both outlive the call. `scratch`, when set, is an empty buffer kept
// by the handle that the handler may write a listing into and answer with
// scratch_array (envelope.h); the buffer is wiped after the reply is written.
struct CommandContext {
  store::VaultStore& store;
  const std::string& db_path;
  common::SecureString* scratch = nullptr;
};

// One handler per command of the list, cmd_<name>.
#define GORV_DECLARE_COMMAND(name, keys) CommandResult cmd_##name(CommandContext& ctx, const nlohmann::json& args);
GORV_FFI_COMMANDS(GORV_DECLARE_COMMAND)
#undef GORV_DECLARE_COMMAND

// The answer of a handler whose group is not built yet.
CommandResult command_not_available(const char* name);

}  // namespace gorv::ffi
