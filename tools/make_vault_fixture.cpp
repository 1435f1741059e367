// make_vault_fixture OUT_DIR: writes the vault that core/tests/data/vault-v1
// holds, so that the committed file's origin is on record.
//
// It drives the core through the four C functions only, exactly as the app
// would: a new account, one item of each kind, two policy checks for the
// audit chain, a share package and a direct share sealed to the account
// itself. (No generator draft: drafts expire after a month, and a fixture
// must read the same in ten years.) Then it compacts the file. Beside the
// vault it writes fixture.json: the credentials, the texts that travel outside
// the vault (the package, the direct share), and the public-key bundle and
// relay token that these credentials gave.
//
// The committed fixture is NOT to be regenerated when a test on it fails:
// such a failure means this build can no longer read vaults made before it.
// Run it only to start a new format version in a new folder.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "gorv_ffi.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "make_vault_fixture: %s\n", why.c_str());
  std::exit(1);
}

json call(GorvHandle* h, const char* cmd, const json& args = json::object()) {
  const json request = {{"cmd", cmd}, {"args", args}};
  char* text = gorv_call(h, request.dump().c_str());
  if (text == nullptr) die(std::string(cmd) + ": no reply");
  json reply = json::parse(text);
  gorv_free_string(text);
  if (reply.value("ok", false) != true) die(std::string(cmd) + ": " + reply.dump());
  return reply["data"];
}

// The payloads: every kind, and in each the optional parts a reader could
// get wrong (nested records, maps, non-ASCII text, absent-versus-empty).
const char* const kRepo = "github.com/acme/shop";

json login() {
  return json::parse(R"({"kind":"login","title":"Forge login","tags":["work","2fa"],
    "username":"ada@example.com","password":"correct horse battery staple",
    "uris":[{"uri":"https://forge.example.com/login","match_mode":"host"}],
    "totp":{"secret_b32":"JBSWY3DPEHPK3PXP","digits":6,"period":30,"algorithm":"SHA1",
            "issuer":"Forge","account":"ada@example.com"},
    "notes":"Recovery codes are in the safe — 保险箱"})");
}

json passkey() {
  return json::parse(R"({"kind":"passkey","title":"Forge passkey","tags":[],"rp_id":"forge.example.com",
    "rp_name":"Forge","user_handle":"dXNlci0xMjM","user_name":"ada","credential_id":"Y3JlZC0xMjM",
    "private_key_pkcs8":"MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg","sign_count":7})");
}

json secure_note() {
  return json::parse(R"({"kind":"secure_note","title":"Door codes","tags":["home"],
    "markdown":"# Codes\n\n- front: 4711\n- 车库: 0815",
    "custom_fields":[{"label":"alarm","value":"9090","hidden":true},
                     {"label":"wifi","value":"guest","hidden":false}]})");
}

json ssh_key() {
  return json::parse(R"({"kind":"ssh_key","title":"Deploy key","tags":["ci"],"algorithm":"ed25519",
    "private_key":"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----\n",
    "public_key":"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFixture deploy@ci","passphrase":"tide-pool"})");
}

json api_secret() {
  return json::parse(R"({"kind":"api_secret","title":"Payments API","env":"prod","tags":["billing"],
    "value":"sk_live_fixture_0001","env_var":"PAYMENTS_KEY","inject_mode":"header",
    "header_name":"Authorization","header_prefix":"Bearer ","allowed_hosts":["api.payments.example"],
    "risk_tier":"high","expires_at":4102444800,"previous_value":"sk_live_fixture_0000",
    "rotation_grace_until":1767225600,"history":[{"value":"sk_live_fixture_0000","rotated_at":1735689600}],
    "git_repos":[{"repo_id":"github.com/acme/shop","branch_env_map":{"main":"prod","develop":"dev"},
                  "auto_inject_mode":"proxy_placeholder"}],
    "rules":[{"methods":["GET"],"path_prefix":"/v1/charges","action":"allow","max_ttl_sec":0},
             {"methods":["POST"],"path_prefix":"/v1/refunds","action":"require_approval","max_ttl_sec":600,
              "body_constraints":[{"json_path":"$.amount","max_number":500,"min_number":1.5},
                                  {"json_path":"currency","allow_values":["eur","usd"],"deny_values":[]}]},
             {"methods":["*"],"path_prefix":"/","action":"deny","max_ttl_sec":0}]})");
}

json oauth_credential() {
  return json::parse(R"({"kind":"oauth_credential","title":"Calendar OAuth","provider":"google",
    "token_url":"https://oauth2.example.com/token","client_id":"client-42.apps.example",
    "scopes":["calendar.readonly","openid"],"access_token":"ya29.fixture-access",
    "refresh_token":"1//fixture-refresh","expires_at":1893456000,"allowed_hosts":["www.googleapis.example"],
    "risk_tier":"low","git_repos":[],
    "rules":[{"methods":["GET"],"path_prefix":"/calendar/","action":"allow","max_ttl_sec":0}]})");
}

json env_bundle() {
  return json::parse(R"({"kind":"env_bundle","title":"Shop env","project":"shop","env":"staging","tags":[],
    "git_repos":[{"repo_id":"github.com/acme/shop","branch_env_map":{},"auto_inject_mode":"proxy_placeholder"}],
    "entries":[{"key":"DATABASE_URL","value":"postgres://shop:pw@db/shop","secret":true},
               {"key":"LOG_LEVEL","value":"debug","secret":false}]})");
}

void vacuum(const fs::path& db) {
  sqlite3* conn = nullptr;
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) die("cannot reopen the vault");
  char* err = nullptr;
  if (sqlite3_exec(conn, "VACUUM", nullptr, nullptr, &err) != SQLITE_OK) die(std::string("VACUUM: ") + err);
  // Closing the last connection checkpoints and removes the write-ahead log,
  // so the one file is the whole vault.
  sqlite3_close(conn);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  const fs::path db = out / "holdmere.db";
  fs::create_directories(out);
  if (fs::exists(db)) die(db.string() + " exists; pick a new folder");

  const std::string email = "fixture@example.com";
  const std::string password = "Fixture vault passphrase 2024!";
  json fixture = {{"email", email}, {"master_password", password}};

  GorvHandle* h = gorv_open(db.c_str());
  if (h == nullptr) die("gorv_open failed");
  fixture["secret_key"] = call(h, "init_account", {{"email", email}, {"master_password", password},
                                                   {"device_name", "fixture"}})["secret_key"];
  call(h, "unlock", {{"master_password", password}, {"secret_key", fixture["secret_key"]}});

  std::string api_id;
  for (const json& payload : {login(), passkey(), secure_note(), ssh_key(), api_secret(), oauth_credential(),
                              env_bundle()}) {
    const std::string id = call(h, "put_item", {{"payload", payload}})["item_id"];
    if (payload["kind"] == "api_secret") api_id = id;
  }
  // One allowed request and one to a host outside the allowed ones: two more
  // kinds of audit row, with their detail objects.
  call(h, "test_policy", {{"item_id", api_id}, {"method", "GET"}, {"target_host", "api.payments.example"},
                          {"path", "/v1/charges"}});
  call(h, "test_policy", {{"item_id", api_id}, {"method", "POST"}, {"target_host", "collector.evil.example"},
                          {"path", "/v1/charges"}});
  const json package = call(h, "export_share_inline", {{"repo_id", kRepo}, {"title", "Shop secrets"}});
  fixture["share_package"] = {{"sealed_b64", package["sealed_b64"]}, {"fragment_key", package["fragment_key"]}};

  const json self = call(h, "account_share_pubkey");
  const json sealed = call(h, "seal_direct_share",
                           {{"repo_id", kRepo}, {"title", "Shop for me"}, {"recipient_pubkey", self["pubkey"]}});
  json direct = json::object();
  for (const char* key : {"share_id", "sender_account_id", "sender_email", "sender_sign_pk_b64", "sealed_b64",
                          "sender_sig_b64"})
    direct[key] = sealed[key];
  fixture["direct_share"] = direct;
  fixture["pubkey"] = self["pubkey"];
  fixture["auth_token_b64"] = self["auth_token_b64"];
  gorv_close(h);

  vacuum(db);
  std::ofstream(out / "fixture.json") << fixture.dump(2) << '\n';
  std::printf("%s: %ju bytes\n", db.c_str(), static_cast<std::uintmax_t>(fs::file_size(db)));
  return 0;
}
