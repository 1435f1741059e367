/*
 * Pins the exact JSON text that the vault records produce, so a renamed key, a changed null or a
 * reordered field fails a comparison. Item payloads of seven kinds go through
 * ItemSummary::from_payload and then to_json_value().dump(), which shows both what a summary
 * carries and what it drops. The other tests build records directly and compare their dumps, the
 * vault type texts and the metadata bytes. Each test builds its own values, so the tests can run
 * in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "records/records.h"

using namespace gorv::records;

TEST(ItemSummaryRecord, CopiesOnlyTheListedFieldsOfEachKind) {
  // Secret fields carry the marker "hush" so that one substring search can find a leak in any
  // summary. The TOTP secret "SEED" lacks the marker; the exact reply covers it, since the config
  // may surface only as has_totp being true.
  LoginPayload login{"Site", {"a"}, "octo", "hush-pw", {{"https://x", UriMatchMode::Domain}},
                     TotpConfig{.secret_b32 = "SEED"}, "notes"};
  ApiSecretPayload api;
  api.title = "Key";
  // An env that is set but empty must come out as "", while kinds without an env give null.
  api.env = "";
  api.tags = {"t"};
  api.value = "sk-hush";
  api.env_var = "K";
  api.allowed_hosts = {"api.x.com"};
  // Two repos check that each repo_id is kept, in order, as a plain string in git_repos.
  api.git_repos = {{.repo_id = "github.com/a/b"}, {.repo_id = "github.com/a/c"}};
  OAuthCredentialPayload oauth;
  oauth.title = "OAuth";
  oauth.access_token = "tok-hush";
  oauth.allowed_hosts = {"h1", "h2"};
  oauth.git_repos = {{.repo_id = "r1"}};
  EnvBundlePayload env{"Env", "proj", "staging", {"e"}, {{.repo_id = "r2"}}, {{"DB", "db-hush", true}}};
  SecureNotePayload note{"Note", {"n"}, "note-hush", {}};
  PasskeyPayload pk{"PK", {"p"}, "rp", "RP", "h", "user", "c", "pk-hush", 1};
  SshKeyPayload ssh{"SSH", {}, "ed25519", "ssh-hush", "pub", "pass-hush"};

  struct Case {
    ItemPayload payload;
    std::string reply;
  };
  // Every reply has the same twelve keys, with null, false or an empty list where a kind has
  // nothing to offer. Similar fields are not borrowed: the login's URI stays out of allowed_hosts,
  // and the passkey's "user" leaves username null.
  const Case cases[] = {
      {login, R"({"allowed_hosts":[],"env":null,"git_repos":[],"has_totp":true,"item_id":"i","kind":"login",)"
              R"("revision":3,"tags":["a"],"title":"Site","username":"octo","vault_id":"v","vault_type":"team"})"},
      {LoginPayload{"Plain", {}, "", "", {}, std::nullopt, std::nullopt},
       R"({"allowed_hosts":[],"env":null,"git_repos":[],"has_totp":false,"item_id":"i","kind":"login",)"
       R"("revision":3,"tags":[],"title":"Plain","username":"","vault_id":"v","vault_type":"team"})"},
      {api, R"({"allowed_hosts":["api.x.com"],"env":"","git_repos":["github.com/a/b","github.com/a/c"],"has_totp":false,)"
            R"("item_id":"i","kind":"api_secret","revision":3,"tags":["t"],"title":"Key","username":null,"vault_id":"v",)"
            R"("vault_type":"team"})"},
      {oauth, R"({"allowed_hosts":["h1","h2"],"env":null,"git_repos":["r1"],"has_totp":false,"item_id":"i",)"
              R"("kind":"oauth_credential","revision":3,"tags":[],"title":"OAuth","username":null,"vault_id":"v",)"
              R"("vault_type":"team"})"},
      {env, R"({"allowed_hosts":[],"env":"staging","git_repos":["r2"],"has_totp":false,"item_id":"i","kind":"env_bundle",)"
            R"("revision":3,"tags":["e"],"title":"Env","username":null,"vault_id":"v","vault_type":"team"})"},
      {note, R"({"allowed_hosts":[],"env":null,"git_repos":[],"has_totp":false,"item_id":"i","kind":"secure_note",)"
             R"("revision":3,"tags":["n"],"title":"Note","username":null,"vault_id":"v","vault_type":"team"})"},
      {pk, R"({"allowed_hosts":[],"env":null,"git_repos":[],"has_totp":false,"item_id":"i","kind":"passkey",)"
           R"("revision":3,"tags":["p"],"title":"PK","username":null,"vault_id":"v","vault_type":"team"})"},
      {ssh, R"({"allowed_hosts":[],"env":null,"git_repos":[],"has_totp":false,"item_id":"i","kind":"ssh_key",)"
            R"("revision":3,"tags":[],"title":"SSH","username":null,"vault_id":"v","vault_type":"team"})"},
  };
  for (const auto& c : cases) {
    // Names the kind when a check fails; the two login cases share that name and differ by title.
    SCOPED_TRACE(c.payload.kind_name());
    const auto s = ItemSummary::from_payload("i", "v", VaultType::Team, 3, c.payload);
    const auto text = s.to_json_value().dump();
    EXPECT_EQ(text, c.reply);
    // Does not depend on the expected text, so it still fails if a reply above is edited to
    // include a marked secret.
    EXPECT_EQ(text.find("hush"), std::string::npos);
  }
}

TEST(VaultRecords, VaultTypeTextsAndMetaBytes) {
  EXPECT_EQ(to_string(VaultType::Personal), "personal");
  EXPECT_EQ(to_string(VaultType::Team), "team");
  EXPECT_EQ(to_string(VaultType::SharedIn), "shared_in");
  EXPECT_EQ(parse_vault_type("shared_in"), VaultType::SharedIn);
  // Parsing is case-sensitive, and unknown or empty text gives nullopt instead of a default type.
  EXPECT_EQ(parse_vault_type("Team"), std::nullopt);
  EXPECT_EQ(parse_vault_type(""), std::nullopt);

  const auto work = VaultMeta{.name = "Work"}.to_bytes();
  // Keys stand in the order name, icon, color, not alphabetically as in the dumps elsewhere, and
  // unset fields are written as null. This text is exactly 40 bytes, so the size check below also
  // rules out a trailing terminator.
  EXPECT_EQ(gorv::common::view(work), R"({"name":"Work","icon":null,"color":null})");
  EXPECT_EQ(work.size(), 40u);
  EXPECT_EQ(gorv::common::view(VaultMeta{"A\"B", "i", "#fff"}.to_bytes()), R"({"name":"A\"B","icon":"i","color":"#fff"})");
}

TEST(VaultRecords, ListingRowsWriteEveryKey) {
  // The five nullopt values are the optional columns; each must still appear as a null key. The
  // detail "{}" stays a quoted string and is not parsed into a nested object.
  AuditLogRecord a{7, "e", -1, "user", "item_saved", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                   std::nullopt, "{}"};
  EXPECT_EQ(a.to_json_value().dump(),
            R"({"actor":"user","detail_json":"{}","event_id":"e","event_type":"item_saved","http_method":null,)"
            R"("http_path":null,"item_id":null,"seq":7,"status_code":null,"target_host":null,"ts":-1})");
  // Filling the same record shows that only the values change, while the key set stays the same.
  a.item_id = "i";
  a.target_host = "h";
  a.http_method = "GET";
  a.http_path = "/p";
  a.status_code = 403;
  EXPECT_EQ(a.to_json_value().dump(),
            R"({"actor":"user","detail_json":"{}","event_id":"e","event_type":"item_saved","http_method":"GET",)"
            R"("http_path":"/p","item_id":"i","seq":7,"status_code":403,"target_host":"h","ts":-1})");

  // The byte count is the largest 64-bit unsigned value, so a detour through a signed or
  // floating-point type would change the printed digits. The empty nonce stays "" and does not
  // become null.
  const RawCiphertextBlob b{"i", "v", 2, "", "00ff", 18446744073709551615u};
  EXPECT_EQ(b.to_json_value().dump(),
            R"({"ciphertext_bytes":18446744073709551615,"ciphertext_prefix_hex":"00ff","item_id":"i","nonce_hex":"",)"
            R"("revision":2,"vault_id":"v"})");

  const GeneratorDraftRecord d{"d", "example.com", "pw", "laptop", 100, 2592100};
  EXPECT_EQ(d.to_json_value().dump(),
            R"({"created_at":100,"domain":"example.com","draft_id":"d","expires_at":2592100,)"
            R"("generated_password":"pw","source_device":"laptop"})");
}
