// A vault file written by an earlier build (data/vault-v1), read by this one
// through the C interface: unlocked with its stored credentials, every item
// read back, its audit chain verified, and the shares it made opened.
//
// NEVER regenerate data/vault-v1 to make this test pass. The file is the
// promise that vaults on users' disks stay readable: when this test fails,
// the change under test broke the format (a label, a byte layout, a record's
// JSON form), and the change must go, not the fixture. The expected payloads
// are written out here rather than read from the generator for the same
// reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/ffi_client.h"

using gorv::testing::FfiSession;
using gorv::testing::TempDir;
using gorv::testing::ffi_api;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const fs::path kFixtureDir = fs::path(GORV_TEST_DATA_DIR) / "vault-v1";
constexpr const char* kRepo = "github.com/acme/shop";

// Title -> the payload get_item must answer for it.
const std::map<std::string, json>& expected_payloads() {
  static const std::map<std::string, json> payloads = [] {
    std::map<std::string, json> m;
    for (const char* text : {
             R"({"kind":"login","title":"Forge login","tags":["work","2fa"],
                 "username":"ada@example.com","password":"correct horse battery staple",
                 "uris":[{"uri":"https://forge.example.com/login","match_mode":"host"}],
                 "totp":{"secret_b32":"JBSWY3DPEHPK3PXP","digits":6,"period":30,"algorithm":"SHA1",
                         "issuer":"Forge","account":"ada@example.com"},
                 "notes":"Recovery codes are in the safe — 保险箱"})",
             R"({"kind":"passkey","title":"Forge passkey","tags":[],"rp_id":"forge.example.com",
                 "rp_name":"Forge","user_handle":"dXNlci0xMjM","user_name":"ada","credential_id":"Y3JlZC0xMjM",
                 "private_key_pkcs8":"MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg","sign_count":7})",
             R"({"kind":"secure_note","title":"Door codes","tags":["home"],
                 "markdown":"# Codes\n\n- front: 4711\n- 车库: 0815",
                 "custom_fields":[{"label":"alarm","value":"9090","hidden":true},
                                  {"label":"wifi","value":"guest","hidden":false}]})",
             R"({"kind":"ssh_key","title":"Deploy key","tags":["ci"],"algorithm":"ed25519",
                 "private_key":"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----\n",
                 "public_key":"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFixture deploy@ci","passphrase":"tide-pool"})",
             R"({"kind":"api_secret","title":"Payments API","env":"prod","tags":["billing"],
                 "value":"sk_live_fixture_0001","env_var":"PAYMENTS_KEY","inject_mode":"header",
                 "header_name":"Authorization","header_prefix":"Bearer ","allowed_hosts":["api.payments.example"],
                 "risk_tier":"high","expires_at":4102444800,"previous_value":"sk_live_fixture_0000",
                 "rotation_grace_until":1767225600,
                 "history":[{"value":"sk_live_fixture_0000","rotated_at":1735689600}],
                 "git_repos":[{"repo_id":"github.com/acme/shop","branch_env_map":{"main":"prod","develop":"dev"},
                               "auto_inject_mode":"proxy_placeholder"}],
                 "rules":[{"methods":["GET"],"path_prefix":"/v1/charges","action":"allow","max_ttl_sec":0},
                          {"methods":["POST"],"path_prefix":"/v1/refunds","action":"require_approval",
                           "max_ttl_sec":600,
                           "body_constraints":[{"json_path":"$.amount","max_number":500.0,"min_number":1.5},
                                               {"json_path":"currency","allow_values":["eur","usd"],
                                                "deny_values":[]}]},
                          {"methods":["*"],"path_prefix":"/","action":"deny","max_ttl_sec":0}]})",
             R"({"kind":"oauth_credential","title":"Calendar OAuth","provider":"google",
                 "token_url":"https://oauth2.example.com/token","client_id":"client-42.apps.example",
                 "scopes":["calendar.readonly","openid"],"access_token":"ya29.fixture-access",
                 "refresh_token":"1//fixture-refresh","expires_at":1893456000,
                 "allowed_hosts":["www.googleapis.example"],"risk_tier":"low","git_repos":[],
                 "rules":[{"methods":["GET"],"path_prefix":"/calendar/","action":"allow","max_ttl_sec":0}]})",
             R"({"kind":"env_bundle","title":"Shop env","project":"shop","env":"staging","tags":[],
                 "git_repos":[{"repo_id":"github.com/acme/shop","branch_env_map":{},
                               "auto_inject_mode":"proxy_placeholder"}],
                 "entries":[{"key":"DATABASE_URL","value":"postgres://shop:pw@db/shop","secret":true},
                            {"key":"LOG_LEVEL","value":"debug","secret":false}]})",
         }) {
      json p = json::parse(text);
      m.emplace(p["title"].get<std::string>(), std::move(p));
    }
    return m;
  }();
  return payloads;
}

const json& fixture() {
  static const json f = [] {
    std::ifstream in(kFixtureDir / "fixture.json");
    return json::parse(in);
  }();
  return f;
}

json unlock_args() {
  return {{"master_password", fixture()["master_password"]}, {"secret_key", fixture()["secret_key"]}};
}

// Every item of a session's listing, as title -> the payload it reads back.
std::map<std::string, json> read_all_items(const FfiSession& s, const std::string& vault_type) {
  std::map<std::string, json> out;
  const json listed = s.ok("list_items");
  for (const json& summary : listed["items"]) {
    if (summary["vault_type"] != vault_type) continue;
    const json got = s.ok("get_item", {{"item_id", summary["item_id"]}});
    EXPECT_EQ(got["payload"]["kind"], summary["kind"]) << summary.dump();
    out.emplace(summary["title"].get<std::string>(), got["payload"]);
  }
  return out;
}

// Each test works on its own copy: the committed file is never opened in place.
class VaultV1 : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path copy = dir_.path() / "holdmere.db";
    fs::copy_file(kFixtureDir / "holdmere.db", copy);
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
    vault_ = std::make_unique<FfiSession>(ffi_api(), copy.string());
    const json unlocked = vault_->ok("unlock", unlock_args());
    ASSERT_EQ(unlocked["email"], "fixture@example.com");
    ASSERT_EQ(unlocked["item_count"], 7);
  }
  void TearDown() override { vault_.reset(); }

  TempDir dir_;
  std::unique_ptr<FfiSession> vault_;
};

}  // namespace

TEST_F(VaultV1, EveryItemReadsBackAsWritten) {
  const std::map<std::string, json> items = read_all_items(*vault_, "personal");
  ASSERT_EQ(items.size(), expected_payloads().size());
  for (const auto& [title, payload] : expected_payloads()) {
    const auto it = items.find(title);
    ASSERT_NE(it, items.end()) << title;
    EXPECT_EQ(it->second, payload) << title << "\n got: " << it->second.dump();
  }

  // The authenticator list is built from the same stored TOTP settings.
  const json totp = vault_->ok("list_totp_items")["items"];
  ASSERT_EQ(totp.size(), 1u);
  EXPECT_EQ(totp[0]["title"], "Forge login");
  EXPECT_EQ(totp[0]["secret_b32"], "JBSWY3DPEHPK3PXP");
  EXPECT_EQ(totp[0]["issuer"], "Forge");
}

TEST_F(VaultV1, AuditChainVerifiesAndKeepsItsRows) {
  const json verified = vault_->ok("verify_audit");
  EXPECT_EQ(verified["valid"], true);
  EXPECT_EQ(verified["count"], 11);

  struct Row {
    const char* actor;
    const char* event_type;
    int status;
    json detail;
  };
  const std::string share_id = fixture()["direct_share"]["share_id"];
  const std::vector<Row> oldest_first = {
      {"user", "account_init", 200, json::object()},
      {"app", "item_saved", 200, {{"title", "Forge login"}}},
      {"app", "item_saved", 200, {{"title", "Forge passkey"}}},
      {"app", "item_saved", 200, {{"title", "Door codes"}}},
      {"app", "item_saved", 200, {{"title", "Deploy key"}}},
      {"app", "item_saved", 200, {{"title", "Payments API"}}},
      {"app", "item_saved", 200, {{"title", "Calendar OAuth"}}},
      {"app", "item_saved", 200, {{"title", "Shop env"}}},
      {"policy-sim", "proxy_allow", 200, json::object()},
      {"policy-sim", "exfil_blocked", 403,
       {{"detail", "host `collector.evil.example` is not in item allowed_hosts"}}},
      {"user", "direct_share_sealed", 200,
       {{"item_count", 2}, {"recipient_email", "fixture@example.com"}, {"repo_id", kRepo}, {"share_id", share_id}}},
  };
  const json entries = vault_->ok("list_audit")["entries"];
  ASSERT_EQ(entries.size(), oldest_first.size());
  for (std::size_t i = 0; i < oldest_first.size(); ++i) {
    const Row& want = oldest_first[i];
    const json& got = entries[entries.size() - 1 - i];
    EXPECT_EQ(got["seq"], i + 1);
    EXPECT_EQ(got["actor"], want.actor) << i;
    EXPECT_EQ(got["event_type"], want.event_type) << i;
    EXPECT_EQ(got["status_code"], want.status) << i;
    EXPECT_EQ(json::parse(got["detail_json"].get<std::string>()), want.detail) << i;
  }
  const json& blocked = entries[1];
  EXPECT_EQ(blocked["target_host"], "collector.evil.example");
  EXPECT_EQ(blocked["http_method"], "POST");
  EXPECT_EQ(blocked["http_path"], "/v1/charges");
}

// The account's keys come out of the stored keyset: the same public-key
// bundle as when the vault was written, and the same relay token from the
// same credentials.
TEST_F(VaultV1, AccountKeysAreTheOnesItWasWrittenWith) {
  const json mine = vault_->ok("account_share_pubkey");
  EXPECT_EQ(mine["pubkey"], fixture()["pubkey"]);
  EXPECT_EQ(mine["auth_token_b64"], fixture()["auth_token_b64"]);
}

TEST_F(VaultV1, DirectShareItSealedToItselfOpens) {
  json share = fixture()["direct_share"];
  share["sender_pubkey"] = fixture()["pubkey"];
  const json preview = vault_->ok("preview_direct_share", share);
  EXPECT_EQ(preview["title"], "Shop for me");
  EXPECT_EQ(preview["repo_id"], kRepo);
  EXPECT_EQ(preview["sender_email"], "fixture@example.com");
  EXPECT_EQ(preview["env_vars"], json::array({"DATABASE_URL", "LOG_LEVEL", "PAYMENTS_KEY"}));
  EXPECT_EQ(preview["allowed_hosts"], json::array({"api.payments.example"}));

  const json accepted = vault_->ok("accept_direct_share", share);
  EXPECT_EQ(accepted["imported_count"], 2);
  EXPECT_EQ(accepted["has_higher_trust_conflict"], true);  // the personal vault holds the repository too
  const std::map<std::string, json> received = read_all_items(*vault_, "shared_in");
  ASSERT_EQ(received.size(), 2u);
  for (const char* title : {"Payments API", "Shop env"}) {
    ASSERT_TRUE(received.contains(title)) << title;
    EXPECT_EQ(received.at(title), expected_payloads().at(title)) << title;
  }
}

TEST(VaultV1Package, SharePackageOpensInAFreshVault) {
  TempDir dir;
  FfiSession other(ffi_api(), (dir.path() / "other.db").string());
  other.ok("init_account", {{"email", "other@example.com"}, {"master_password", "Another vault passphrase 77!"}});

  const json& package = fixture()["share_package"];
  const json accepted = other.ok("accept_share_inline", package);
  EXPECT_EQ(accepted["imported_count"], 2);
  EXPECT_EQ(accepted["repo_id"], kRepo);
  EXPECT_EQ(accepted["has_higher_trust_conflict"], false);
  EXPECT_TRUE(accepted["warning"].is_null());

  const std::map<std::string, json> received = read_all_items(other, "shared_in");
  ASSERT_EQ(received.size(), 2u);
  for (const char* title : {"Payments API", "Shop env"}) {
    ASSERT_TRUE(received.contains(title)) << title;
    EXPECT_EQ(received.at(title), expected_payloads().at(title)) << title;
  }
  const json listed = other.ok("list_items", {{"query", "Payments"}})["items"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["vault_id"], accepted["vault_id"]);
}
