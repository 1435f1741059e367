// Runs one command under the handle's lock.
#pragma once

#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/secure.h"
#include "ffi/commands.h"
#include "ffi/handle.h"

namespace gorv::ffi {

using CommandHandler = CommandResult (*)(CommandContext&, const nlohmann::json&);

struct CommandEntry {
  std::string_view name;
  CommandHandler handler;
  std::string_view argument_keys;  // the keys the handler reads, separated by spaces
};

// Every command of the protocol (ffi/command_list.h), in the list's order.
std::span<const CommandEntry> command_table() noexcept;

// The handler registered under exactly this name, or nullptr.
CommandHandler find_command(std::string_view name) noexcept;

// Takes the lock (also for unknown names), refuses when it is poisoned, looks
// the name up and runs the handler. Anything a handler throws becomes an
// error text; the lock is released on every path. `decode_qr_image`, which
// touches no vault state, runs without the lock.
CommandResult dispatch_command(Handle& handle, std::string_view name, const nlohmann::json& args);

// What gorv_call does with the reply text: copy it out for the caller.
using ReplyDelivery = char* (*)(common::SecureString& reply) noexcept;

// dispatch_command, then the reply written and handed to `deliver`, all under
// one hold of the lock. Commands are lent the handle's scratch buffer and the
// reply is written into the handle's reply buffer, so a large listing costs
// no fresh allocation but the caller's copy; both buffers are wiped and
// emptied again before the lock is released.
char* run_command(Handle& handle, std::string_view name, const nlohmann::json& args, ReplyDelivery deliver);

}  // namespace gorv::ffi
