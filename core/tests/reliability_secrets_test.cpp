// After a workload that stores every item kind, saves generator drafts,
// exports a share package and changes the master password, no secret may be
// readable in the vault file or its write-ahead log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/ffi_client.h"
#include "support/seeded_vault.h"

using gorv::testing::FfiSession;
using gorv::testing::SeededVault;
using gorv::testing::TempDir;
using nlohmann::json;

namespace {

// Reads the whole file as raw bytes. A file that can't be opened gives an empty string instead of
// an error, which the last check needs, because SQLite normally deletes the "-wal" file when the
// last connection closes.
std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each secret field holds a distinct marker; titles and other labels do not.
std::vector<json> payloads_of_every_kind() {
  // The API secret and the bundle are tied to the same repo id that the test later passes to
  // import_env and export_share_inline.
  const json repo = json::array({{{"repo_id", "github.com/acme/shared"}, {"branch_env_map", json::object()},
                                  {"auto_inject_mode", "proxy_placeholder"}}});
  // The markers share the prefix PLAINMARK, so one search for it covers them all, and the rest of
  // a marker tells which field leaked.
  return {
      {{"kind", "login"}, {"title", "Login"}, {"username", "u"}, {"password", "PLAINMARK-login-pw"},
       {"totp", {{"secret_b32", "JBFHX9CSUMMI2IFV"}}}, {"notes", "PLAINMARK-login-notes"}},
      {{"kind", "passkey"}, {"title", "Passkey"}, {"rp_id", "example.com"}, {"rp_name", "Example"},
       {"user_handle", "dXNlcg"}, {"user_name", "alice"}, {"credential_id", "Y3JlZA"},
       {"private_key_pkcs8", "PLAINMARK-passkey-pkcs8"}, {"sign_count", 1}},
      {{"kind", "api_secret"}, {"title", "Api"}, {"env", "prod"}, {"value", "PLAINMARK-api-value"},
       {"env_var", "API_KEY"}, {"inject_mode", "header"}, {"header_name", "Authorization"},
       {"header_prefix", "Bearer "}, {"allowed_hosts", {"api.example.com"}}, {"risk_tier", "high"},
       {"previous_value", "PLAINMARK-api-previous"}, {"history", json::array()}, {"git_repos", repo},
       {"rules", json::array()}},
      {{"kind", "oauth_credential"}, {"title", "OAuth"}, {"provider", "google"},
       {"token_url", "https://oauth2.example.com/token"}, {"client_id", "cid"}, {"scopes", {"email"}},
       {"access_token", "PLAINMARK-oauth-access"}, {"refresh_token", "PLAINMARK-oauth-refresh"},
       {"expires_at", 1800000000}, {"allowed_hosts", json::array()}, {"risk_tier", "low"},
       {"git_repos", json::array()}, {"rules", json::array()}},
      {{"kind", "env_bundle"}, {"title", "Bundle"}, {"project", "app"}, {"env", "dev"}, {"git_repos", repo},
       {"entries", {{{"key", "DB_PASS"}, {"value", "PLAINMARK-env-entry"}, {"secret", true}}}}},
      {{"kind", "ssh_key"}, {"title", "Ssh"}, {"algorithm", "ed25519"}, {"private_key", "PLAINMARK-ssh-private"},
       {"public_key", "ssh-ed25519 AAAA"}, {"passphrase", "PLAINMARK-ssh-passphrase"}},
      {{"kind", "secure_note"}, {"title", "Note"}, {"markdown", "PLAINMARK-note-markdown"},
       {"custom_fields", {{{"label", "pin"}, {"value", "PLAINMARK-note-field"}, {"hidden", true}}}}},
  };
}

}  // namespace

TEST(Secrets, NothingSecretReachesTheFiles) {
  const SeededVault& seed = SeededVault::get();
  TempDir dir;
  const std::string db = seed.copy_to(dir.path());
  const std::string new_password = "A different passphrase 5521?";
  // These values carry no marker and need a search each. Passwords and keys that exist only once a
  // command has answered are appended below.
  std::vector<std::string> secrets = {seed.master_password, seed.secret_key, new_password};
  {
    // The session lives in this inner block so that its handle is closed before the files are read
    // for the last time.
    FfiSession s(gorv::testing::ffi_api(), db);
    s.ok("unlock", seed.unlock_args());
    for (const json& p : payloads_of_every_kind()) s.ok("put_item", {{"payload", p}});
    // The value carries the common prefix, so it needs no entry in the list of needles.
    s.ok("import_env", {{"content", "SERVICE_TOKEN=PLAINMARK-dotenv-value\n"}, {"repo_id", "github.com/acme/shared"}});
    for (int i = 0; i < 2; ++i) {
      // Generated passwords are random, so the reply is the only place to learn what to search
      // for.
      const json g = s.ok("generate_password", {{"length", 32}, {"save_draft", true}, {"domain", "example.com"}});
      secrets.push_back(g["password"]);
    }
    const json share = s.ok("export_share_inline", {{"repo_id", "github.com/acme/shared"}, {"title", "t"}});
    // The caller receives this key in the reply; the search checks that no readable copy of it
    // stays behind in the vault.
    secrets.push_back(share["fragment_key"]);
    // The change follows the writes above, so by the time of the search both the old and the new
    // password have been used on this file.
    s.ok("change_master_password",
         {{"current_password", seed.master_password}, {"new_password", new_password}, {"secret_key", seed.secret_key}});
    s.ok("lock");
    // Unlocking with the new password proves that the change took effect; without that, searching
    // for the new password would show little.
    s.ok("unlock", {{"master_password", new_password}, {"secret_key", seed.secret_key}});
    EXPECT_EQ(s.ok("verify_audit")["valid"], true);

    // While the handle is open the latest writes may sit in the WAL only.
    const std::string wal = file_bytes(db + "-wal");
    const std::string main_file = file_bytes(db);
    // An empty needle would be found at position 0 and fail the check, so a blank password or key
    // can't slip through.
    for (const std::string& needle : secrets) {
      EXPECT_EQ(wal.find(needle), std::string::npos) << "WAL holds " << needle;
      EXPECT_EQ(main_file.find(needle), std::string::npos) << "vault file holds " << needle;
    }
    EXPECT_EQ(wal.find("PLAINMARK"), std::string::npos) << "a plaintext marker is in the WAL";
    EXPECT_EQ(main_file.find("PLAINMARK"), std::string::npos) << "a plaintext marker is in the vault file";
  }
  // After closing, everything has been checkpointed into the main file.
  const std::string closed = file_bytes(db) + file_bytes(db + "-wal");
  // Joining the two files can't hide a match; at worst, bytes meeting at the seam could cause a
  // false alarm.
  EXPECT_EQ(closed.find("PLAINMARK"), std::string::npos);
  for (const std::string& needle : secrets) EXPECT_EQ(closed.find(needle), std::string::npos) << needle;
}
