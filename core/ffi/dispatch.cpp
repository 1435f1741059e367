#include "ffi/dispatch.h"

#include <array>
#include <exception>
#include <string>
#include <utility>

#include <sodium.h>

#include "ffi/envelope.h"
#include "store/errors.h"

namespace gorv::ffi {

std::unexpected<std::string> fail(const store::StoreError& e) { return std::unexpected(e.to_string()); }

namespace {

struct Entry {
  std::string_view name;
  CommandHandler handler;
};

#define GORV_ENTRY(name) Entry{#name, &cmd_##name}

constexpr std::array kCommands = {
    GORV_ENTRY(status),
    GORV_ENTRY(init_account),
    GORV_ENTRY(unlock),
    GORV_ENTRY(lock),
    GORV_ENTRY(reset_local_vault),
    GORV_ENTRY(validate_email),
    GORV_ENTRY(check_password_strength),
    GORV_ENTRY(get_item),
    GORV_ENTRY(put_item),
    GORV_ENTRY(list_items),
    GORV_ENTRY(delete_item),
    GORV_ENTRY(list_totp_items),
    GORV_ENTRY(compute_totp),
    GORV_ENTRY(parse_otpauth),
    GORV_ENTRY(build_otpauth),
    GORV_ENTRY(import_env),
    GORV_ENTRY(import_bitwarden),
    GORV_ENTRY(preview_bitwarden),
    GORV_ENTRY(list_audit),
    GORV_ENTRY(verify_audit),
    GORV_ENTRY(inspect_raw_blobs),
    GORV_ENTRY(list_generator_drafts),
    GORV_ENTRY(generate_password),
    GORV_ENTRY(test_policy),
    GORV_ENTRY(decode_qr_image),
    GORV_ENTRY(sync_status),
    GORV_ENTRY(sync_set_relay),
    GORV_ENTRY(sync_export),
    GORV_ENTRY(sync_apply_pull),
    GORV_ENTRY(sync_mark_pushed),
    GORV_ENTRY(sync_derive_login_auth),
    GORV_ENTRY(sync_import_account),
    GORV_ENTRY(sync_build_pairing_uri),
    GORV_ENTRY(sync_parse_pairing_uri),
    GORV_ENTRY(account_share_pubkey),
    GORV_ENTRY(seal_direct_share),
    GORV_ENTRY(preview_direct_share),
    GORV_ENTRY(accept_direct_share),
    GORV_ENTRY(export_share_inline),
    GORV_ENTRY(accept_share_inline),
    GORV_ENTRY(prepare_password_change),
    GORV_ENTRY(commit_password_change),
    GORV_ENTRY(cancel_password_change),
    GORV_ENTRY(change_master_password),
};

#undef GORV_ENTRY

static_assert(kCommands.size() == 44);

}  // namespace

CommandResult command_not_available(const char* name) {
  std::string msg = "command `";
  msg += name;
  msg += "` is not available yet";
  return std::unexpected(std::move(msg));
}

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
