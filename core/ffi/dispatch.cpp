#include "ffi/dispatch.h"

#include <exception>
#include <iterator>
#include <string>
#include <utility>

#include <sodium.h>

#include "ffi/envelope.h"
#include "records/errors.h"

namespace gorv::ffi {

std::unexpected<std::string> fail(const records::StoreError& e) { return std::unexpected(e.to_string()); }

namespace {

#define GORV_COMMAND_ENTRY(name, keys) CommandEntry{#name, &cmd_##name, keys},
constexpr CommandEntry kCommands[] = {GORV_FFI_COMMANDS(GORV_COMMAND_ENTRY)};
#undef GORV_COMMAND_ENTRY

static_assert(std::size(kCommands) == 44);

}  // namespace

CommandResult command_not_available(const char* name) {
  std::string msg = "command `";
  msg += name;
  msg += "` is not available yet";
  return std::unexpected(std::move(msg));
}

std::span<const CommandEntry> command_table() noexcept { return kCommands; }

CommandHandler find_command(std::string_view name) noexcept {
  for (const auto& e : kCommands) {
    if (e.name == name) return e.handler;
  }
  return nullptr;
}

namespace {

// Decoding a picture reads no vault state and may take its while: it runs
// without the handle's lock (and is not refused for a poisoned store it never
// touches), so that it holds up no other command.
bool runs_without_lock(std::string_view name) { return name == "decode_qr_image"; }

CommandResult run_handler(Handle& handle, std::string_view name, const nlohmann::json& args,
                          common::SecureString* scratch) {
  CommandHandler handler = find_command(name);
  if (handler == nullptr) {
    std::string msg = "unknown FFI command `";
    msg.append(name);
    msg.push_back('`');
    return std::unexpected(std::move(msg));
  }
  CommandContext ctx{*handle.store, handle.db_path, scratch};
  try {
    return handler(ctx, args);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("internal error"));
  }
}

// A buffer kept by the handle is wiped after every use; one grown past this
// by an outsized reply is given back rather than kept.
constexpr std::size_t kKeptBufferBytes = std::size_t{64} << 20;

struct Recycle {
  common::SecureString& buffer;
  ~Recycle() {
    sodium_memzero(buffer.data(), buffer.size());
    buffer.clear();
    if (buffer.capacity() > kKeptBufferBytes) common::SecureString().swap(buffer);
  }
};

// The part of a command that runs with the lock already held.
CommandResult run_locked(Handle& handle, std::string_view name, const nlohmann::json& args,
                         common::SecureString* scratch) {
  if (handle.poisoned) return std::unexpected(std::string("vault mutex poisoned"));
  return run_handler(handle, name, args, scratch);
}

}  // namespace

CommandResult dispatch_command(Handle& handle, std::string_view name, const nlohmann::json& args) {
  if (runs_without_lock(name)) return run_handler(handle, name, args, nullptr);
  std::lock_guard guard(handle.mutex);
  return run_locked(handle, name, args, nullptr);
}

char* run_command(Handle& handle, std::string_view name, const nlohmann::json& args, ReplyDelivery deliver) {
  if (runs_without_lock(name)) {
    // The handle's buffers belong to whoever holds the lock: buffers of its own.
    common::SecureString scratch_buffer, reply_buffer;
    const Recycle scratch{scratch_buffer};
    const Recycle reply{reply_buffer};
    CommandResult result = run_handler(handle, name, args, &scratch_buffer);
    write_reply_into(std::move(result), reply_buffer, &scratch_buffer);
    return deliver(reply_buffer);
  }
  std::lock_guard guard(handle.mutex);
  const Recycle scratch{handle.scratch};
  const Recycle reply{handle.reply};
  CommandResult result = run_locked(handle, name, args, &handle.scratch);
  write_reply_into(std::move(result), handle.reply, &handle.scratch);
  return deliver(handle.reply);
}

}  // namespace gorv::ffi
