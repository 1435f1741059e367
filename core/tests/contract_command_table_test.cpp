// Every command of the protocol is answered by its own handler: none is
// unknown to the dispatcher and none still answers as a placeholder.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/ffi_client.h"

using gorv::testing::FfiSession;
using gorv::testing::TempDir;
using gorv::testing::ffi_api;
using nlohmann::json;

namespace {

// The protocol's table, written out here rather than taken from the
// dispatcher, so that a name dropped from the dispatch table is caught too.
constexpr const char* kCommands[] = {
    "status",
    "init_account",
    "unlock",
    "lock",
    "reset_local_vault",
    "validate_email",
    "check_password_strength",
    "get_item",
    "put_item",
    "list_items",
    "delete_item",
    "list_totp_items",
    "compute_totp",
    "parse_otpauth",
    "build_otpauth",
    "import_env",
    "import_bitwarden",
    "preview_bitwarden",
    "list_audit",
    "verify_audit",
    "inspect_raw_blobs",
    "list_generator_drafts",
    "generate_password",
    "test_policy",
    "decode_qr_image",
    "sync_status",
    "sync_set_relay",
    "sync_export",
    "sync_apply_pull",
    "sync_mark_pushed",
    "sync_derive_login_auth",
    "sync_import_account",
    "sync_build_pairing_uri",
    "sync_parse_pairing_uri",
    "account_share_pubkey",
    "seal_direct_share",
    "preview_direct_share",
    "accept_direct_share",
    "export_share_inline",
    "accept_share_inline",
    "prepare_password_change",
    "commit_password_change",
    "cancel_password_change",
    "change_master_password",
};

static_assert(std::size(kCommands) == 44);

}  // namespace

TEST(CommandTable, EveryCommandHasItsOwnHandler) {
  TempDir dir;
  FfiSession vault(ffi_api(), (dir.path() / "holdmere.db").string());
  // Empty arguments on a vault without an account: every command either
  // answers or stops at its first check, and none derives a key.
  for (const char* cmd : kCommands) {
    const json reply = vault.call(cmd, json::object());
    ASSERT_TRUE(reply.is_object()) << cmd;
    if (reply.value("ok", false)) continue;
    const std::string error = reply.value("error", "");
    EXPECT_FALSE(error.empty()) << cmd;
    EXPECT_EQ(error.find("is not available yet"), std::string::npos) << cmd << ": " << error;
    EXPECT_EQ(error.find("unknown FFI command"), std::string::npos) << cmd << ": " << error;
  }
}
