// The command handlers behind gorv_call, one per command name. Every handler
// runs with the handle's lock held and answers either the reply's data object
// or the error text that becomes the reply's "error".
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "common/secure.h"

namespace gorv::store {
class VaultStore;
class StoreError;
}

namespace gorv::ffi {

using CommandResult = std::expected<nlohmann::json, std::string>;

// A store error as a command's error text.
std::unexpected<std::string> fail(const store::StoreError& e);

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

// account
CommandResult cmd_status(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_init_account(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_unlock(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_lock(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_reset_local_vault(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_validate_email(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_check_password_strength(CommandContext& ctx, const nlohmann::json& args);

// items
CommandResult cmd_get_item(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_put_item(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_list_items(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_delete_item(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_list_totp_items(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_compute_totp(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_parse_otpauth(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_build_otpauth(CommandContext& ctx, const nlohmann::json& args);

// import_env
CommandResult cmd_import_env(CommandContext& ctx, const nlohmann::json& args);

// bitwarden
CommandResult cmd_import_bitwarden(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_preview_bitwarden(CommandContext& ctx, const nlohmann::json& args);

// tools
CommandResult cmd_list_audit(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_verify_audit(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_inspect_raw_blobs(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_list_generator_drafts(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_generate_password(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_test_policy(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_decode_qr_image(CommandContext& ctx, const nlohmann::json& args);

// sync
CommandResult cmd_sync_status(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_sync_set_relay(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_sync_export(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_sync_apply_pull(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_sync_mark_pushed(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_sync_derive_login_auth(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_sync_import_account(CommandContext& ctx, const nlohmann::json& args);

// pairing
CommandResult cmd_sync_build_pairing_uri(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_sync_parse_pairing_uri(CommandContext& ctx, const nlohmann::json& args);

// share
CommandResult cmd_account_share_pubkey(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_seal_direct_share(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_preview_direct_share(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_accept_direct_share(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_export_share_inline(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_accept_share_inline(CommandContext& ctx, const nlohmann::json& args);

// password
CommandResult cmd_prepare_password_change(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_commit_password_change(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_cancel_password_change(CommandContext& ctx, const nlohmann::json& args);
CommandResult cmd_change_master_password(CommandContext& ctx, const nlohmann::json& args);

// The answer of a handler whose group is not built yet.
CommandResult command_not_available(const char* name);

}  // namespace gorv::ffi
