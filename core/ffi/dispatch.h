// Runs one command under the handle's lock.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "ffi/commands.h"
#include "ffi/handle.h"

namespace gorv::ffi {

using CommandHandler = CommandResult (*)(CommandContext&, const nlohmann::json&);

// The handler registered under exactly this name, or nullptr.
CommandHandler find_command(std::string_view name) noexcept;

// Takes the lock (also for unknown names), refuses when it is poisoned, looks
// the name up and runs the handler. Anything a handler throws becomes an
// error text; the lock is released on every path.
CommandResult dispatch_command(Handle& handle, std::string_view name, const nlohmann::json& args);

}  // namespace gorv::ffi
