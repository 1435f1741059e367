// Every command fed arguments of every wrong shape: each reply must still be
// a well-formed envelope, the process must survive, and the vault must still
// unlock and hold a valid audit chain afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ffi_client.h"
#include "support/seeded_vault.h"

using gorv::testing::FfiSession;
using gorv::testing::SeededVault;
using gorv::testing::TempDir;
using nlohmann::json;

namespace {

struct CommandArgs {
  const char* cmd;
  std::vector<const char*> keys;
};

// The keys each command reads. `lock` comes last so that the unlocked pass
// stays unlocked until its end.
const std::vector<CommandArgs>& commands() {
  static const std::vector<CommandArgs> table = {
      {"status", {}},
      {"init_account", {"email", "master_password", "device_name", "platform"}},
      {"unlock", {"master_password", "secret_key"}},
      {"reset_local_vault", {"confirm"}},
      {"validate_email", {"email"}},
      {"check_password_strength", {"password", "email", "user_inputs"}},
      {"get_item", {"item_id"}},
      {"put_item", {"payload", "item_id"}},
      {"list_items", {"query", "env", "kind"}},
      {"delete_item", {"item_id"}},
      {"list_totp_items", {}},
      {"compute_totp", {"secret_b32", "digits", "period", "algorithm"}},
      {"parse_otpauth", {"uri"}},
      {"build_otpauth", {"item_id"}},
      {"import_env", {"content", "env", "repo_id"}},
      {"import_bitwarden", {"content", "password"}},
      {"preview_bitwarden", {"content", "password"}},
      {"list_audit", {"limit"}},
      {"verify_audit", {}},
      {"inspect_raw_blobs", {"limit"}},
      {"list_generator_drafts", {"limit"}},
      {"generate_password", {"length", "symbols", "save_draft", "domain", "device"}},
      {"test_policy", {"item_id", "method", "target_host", "path", "body_json"}},
      {"decode_qr_image", {"path", "image_b64"}},
      {"sync_status", {}},
      {"sync_set_relay", {"relay_url"}},
      {"sync_export", {"include_all"}},
      {"sync_apply_pull", {"vaults", "items", "cursor", "device_name"}},
      {"sync_mark_pushed", {"accepted", "cursor"}},
      {"sync_derive_login_auth", {"email", "master_password", "secret_key", "account_salt_b64", "kdf_params_json"}},
      {"sync_import_account",
       {"bundle", "vaults", "items", "cursor", "relay_url", "master_password", "secret_key", "device_name", "platform"}},
      {"sync_build_pairing_uri", {"relay_url", "secret_key"}},
      {"sync_parse_pairing_uri", {"uri"}},
      {"account_share_pubkey", {}},
      {"seal_direct_share", {"repo_id", "title", "expires_at", "recipient_pubkey"}},
      {"preview_direct_share",
       {"share_id", "sender_account_id", "sender_email", "sender_sign_pk_b64", "sealed_b64", "sender_sig_b64"}},
      {"accept_direct_share",
       {"share_id", "sender_account_id", "sender_email", "sender_sign_pk_b64", "sealed_b64", "sender_sig_b64"}},
      {"export_share_inline", {"repo_id", "title"}},
      {"accept_share_inline", {"sealed_b64", "fragment_key"}},
      {"prepare_password_change", {"current_password", "new_password", "secret_key"}},
      {"commit_password_change", {}},
      {"cancel_password_change", {}},
      {"change_master_password", {"current_password", "new_password", "secret_key"}},
      {"lock", {}},
  };
  return table;
}

// The wrong shapes. None of them is JSON true, so no confirmation flag is set,
// and none is a valid secret key, so no variant reaches a key derivation.
const std::vector<json>& shapes() {
  static const std::vector<json> v = {
      json(nullptr), json(-7), json(2.5), json("x"), json(""), json::array({1, "a", nullptr}), json::object({{"k", 1}}),
      json::array(), json::object(), json(false)};
  return v;
}

class BadInputSweep : public ::testing::Test {
 protected:
  void SetUp() override { db_ = SeededVault::get().copy_to(dir_.path()); }

  // Sends every command with the whole args as each shape and with each key
  // absent or replaced by each shape (the other keys holding plain texts).
  void sweep(const FfiSession& s) {
    for (const CommandArgs& c : commands()) {
      std::vector<json> variants;
      for (const json& shape : shapes()) variants.push_back(shape);
      json base = json::object();
      for (const char* k : c.keys) base[k] = "x";
      for (const char* k : c.keys) {
        json missing = base;
        missing.erase(k);
        variants.push_back(missing);
        for (const json& shape : shapes()) {
          json v = base;
          v[k] = shape;
          variants.push_back(v);
        }
      }
      for (const json& args : variants) {
        const std::string request = json{{"cmd", c.cmd}, {"args", args}}.dump();
        const std::string reply = s.call_text(request);
        ASSERT_TRUE(gorv::testing::is_envelope(reply)) << request << " -> " << reply;
      }
      // The handle still answers after the command's variants.
      ASSERT_TRUE(gorv::testing::is_envelope(s.call_text(R"({"cmd":"status"})"))) << c.cmd;
    }
  }

  TempDir dir_;
  std::string db_;
};

}  // namespace

TEST_F(BadInputSweep, EveryCommandAnswersAnEnvelopeLockedAndUnlocked) {
  const SeededVault& seed = SeededVault::get();
  {
    FfiSession s(gorv::testing::ffi_api(), db_);
    sweep(s);  // locked handle
    s.ok("unlock", seed.unlock_args());
    const std::string kept =
        s.ok("put_item", {{"payload", {{"kind", "secure_note"}, {"title", "kept"}, {"markdown", "m"}}}})["item_id"];
    sweep(s);  // unlocked handle; its last command locks it
    EXPECT_EQ(s.ok("status")["unlocked"], false);
    s.ok("unlock", seed.unlock_args());
    EXPECT_EQ(s.ok("get_item", {{"item_id", kept}})["payload"]["title"], "kept");
    const json audit = s.ok("verify_audit");
    EXPECT_EQ(audit["valid"], true) << audit.dump();
  }
  // And from a fresh handle on the same file.
  FfiSession again(gorv::testing::ffi_api(), db_);
  const json unlocked = again.ok("unlock", seed.unlock_args());
  EXPECT_EQ(unlocked["unlocked"], true);
  EXPECT_EQ(again.ok("verify_audit")["valid"], true);
}
