// The stored-bytes reader's direct way into the records, held against the
// document tree reader it stands in for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/records.h"
#include "records/schema.h"

using namespace gorv::records;

namespace {

// Copies the bytes into a string of its own, because the view refers to the buffer returned by
// to_bytes, which is gone once the statement ends.
std::string bytes_of(const ItemPayload& p) { return std::string(gorv::common::view(p.to_bytes())); }

// Seven payloads, one per kind, used both for comparing the two readers and for proving that the
// direct way accepts written bytes. None of them may hold allow_values or deny_values in a body
// constraint: the direct reader declines such a payload, and the second half of the test would
// fail.
std::vector<ItemPayload> one_of_each_kind() {
  LoginPayload login;
  login.title = "GitHub \"main\"";
  login.tags = {"dev", "2fa"};
  login.username = "octo";
  // The backslash, the newline and the control byte force the writer to use escapes, so the direct
  // reader has to decode them as well.
  login.password = "p@ss\\w\n\x01";
  login.uris = {{"https://github.com", UriMatchMode::Host}, {"^x$", UriMatchMode::Regex}};
  login.totp = TotpConfig{"JBSWY3DPEHPK3PXP", 8, 60, "SHA256", "GitHub", std::nullopt};
  login.notes = "\xC3\xBC" "ber";

  PasskeyPayload pk{"Passkey", {}, "example.com", "Example", "dXNlcg", "alice", "Y3JlZA", "MIGH", 4294967295u};

  ApiSecretPayload api;
  api.title = "OpenAI";
  api.env = "prod";
  api.value = "sk-123";
  api.env_var = "OPENAI_API_KEY";
  api.inject_mode = InjectMode::Basic;
  api.header_prefix = "Bearer ";
  api.allowed_hosts = {"api.openai.com", "*.openai.com"};
  api.risk_tier = RiskTier::Medium;
  api.expires_at = -5;
  api.previous_value = "sk-old";
  api.history = {{"sk-older", 1690000000}};
  // The branch names are given out of order on purpose. They are written sorted by bytes, with
  // Main before release.
  api.git_repos = {{"github.com/acme/app", {{"release", "staging"}, {"Main", "prod"}}, "proxy_placeholder"}};
  // Both number limits are set, one with a fraction and one negative, while the two value lists
  // stay empty. The second rule has no constraints at all, so a rule without that key also goes
  // the direct way.
  api.rules = {PolicyRule{{"POST", "PUT"}, "/v1/", PolicyAction::RequireApproval, 300,
                          {BodyConstraint{"$.max_tokens", 1000.5, -2.0, std::nullopt, std::nullopt}}},
               PolicyRule{{"*"}, "/", PolicyAction::Deny, 0, {}}};

  OAuthCredentialPayload oa;
  oa.title = "Google";
  oa.provider = "google";
  oa.token_url = "https://oauth2.googleapis.com/token";
  oa.client_id = "cid";
  oa.scopes = {"email", "profile"};
  oa.access_token = "ya29";
  oa.refresh_token = "1//r";
  oa.expires_at = 1800000000;
  oa.risk_tier = RiskTier::Low;

  EnvBundlePayload env;
  env.title = "app .env";
  env.project = "app";
  env.git_repos = {{"r", {}, "proxy_placeholder"}};
  env.entries = {{"PORT", "8080", false}, {"DB_PASS", "x", true}};

  SshKeyPayload ssh{"deploy", {"ops"}, "ed25519", "-----BEGIN-----\nAAA\n", "ssh-ed25519 AAAA", "pass"};
  SecureNotePayload note{"Card", {}, "# hi\t\x7F", {{"CVV", "123", true}, {"PIN", "", false}}};
  return {login, pk, api, oa, env, ssh, note};
}

}  // namespace

// Stored bytes are read straight into the records where they have the shape
// this system writes, and through the document tree otherwise. The two must
// agree on every input: the same payload, or the same refusal.
TEST(ItemPayloadForms, DirectReadingAgreesWithTheTreeReader) {
  // The fragments carry no braces, so a case can append keys, repeat one, or leave the object
  // open.
  const std::string login = R"("kind":"login","title":"a","username":"u","password":"p")";
  const std::string env = R"("kind":"env_bundle","title":"t","project":"p")";
  // No case says whether it should read or fail; only agreement is asserted, so an input can be
  // added without working out its outcome. The numbers sit at the edges: digits 255 and 256,
  // sign_count one past 32 bits, expires_at at both ends of the signed 64-bit range and one below
  // it, and 1e999, which is beyond a double. Others change the key order, escape a key or an enum
  // text, or cut the text short.
  std::vector<std::string> inputs = {
      "{" + login + "}",
      " \n{ \"kind\" :\t\"login\" , \"title\" : \"a\" ,\r\"username\":\"u\",\"password\":\"p\" }\n ",
      R"({"title":"a","kind":"login","username":"u","password":"p"})",
      R"({"password":"p","username":"u","title":"a","kind":"login"})",
      R"({"kind":"login","password":"p","username":"u","title":"a"})",
      R"({"kind":"login","ti\u0074le":"a","username":"u","password":"p"})",
      R"({"kind":"log\u0069n","title":"a","username":"u","password":"p"})",
      "{" + login + R"(,"extra":{"x":[1,2]}})",
      "{" + login + R"(,"notes":"caf\u00e9 \ud83d\ude00 \"q\" \\ \/ \b\f\n\r\t")",
      "{" + login + ",\"notes\":\"\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80\"}",
      "{" + login + ",\"notes\":\"\xFF\"}",
      "{" + login + ",\"notes\":\"\xC3\"}",
      "{" + login + ",\"notes\":\"a\x01\"}",
      "{" + login + R"(,"notes":"\u00"})",
      "{" + login + R"(,"notes":"\ud800"})",
      "{" + login + R"(,"notes":"\x"})",
      "{" + login + R"(,"notes":null,"totp":null})",
      "{" + login + R"(,"tags":null})",
      "{" + login + R"(,"tags":["x","y",]})",
      "{" + login + R"(,"tags":["x" "y"]})",
      "{" + login + R"(,"tags":[1]})",
      "{" + login + R"(,"uris":[{"uri":"x","match_mode":"h\u006fst"}]})",
      "{" + login + R"(,"uris":[{"uri":"x","match_mode":"Host"}]})",
      "{" + login + R"(,"uris":[{"uri":"x"}]})",
      "{" + login + R"(,"uris":[{"match_mode":"exact","uri":"x"},{"uri":"y","match_mode":"regex"}]})",
      "{" + login + R"(,"totp":{"secret_b32":"S","digits":8,"period":30})",
      "{" + login + R"(,"totp":{"secret_b32":"S","digits":255}})",
      "{" + login + R"(,"totp":{"secret_b32":"S","digits":256}})",
      "{" + login + R"(,"totp":{"secret_b32":"S","digits":-0}})",
      "{" + login + R"(,"totp":{"secret_b32":"S","digits":-1}})",
      "{" + login + R"(,"totp":{"secret_b32":"S","digits":08}})",
      "{" + login + R"(,"totp":{"secret_b32":"S","digits":8.0}})",
      "{" + login + R"(,"totp":{"secret_b32":"S","digits":8e0}})",
      "{" + login + R"(,"totp":{"secret_b32":"S","digits":"8"}})",
      "{" + login + R"(,"totp":{"secret_b32":"S","digits":-}})",
      "{" + login + R"(,"totp":{"secret_b32":"S","digits":6,"digits":7}})",
      "{" + login + R"(,"totp":{"digits":6}})",
      R"({"kind":"passkey","title":"a","rp_id":"r","rp_name":"n","user_handle":"h","user_name":"u",)"
      R"("credential_id":"c","private_key_pkcs8":"k","sign_count":4294967296})",
      R"({"kind":"api_secret","title":"a","value":"v","env_var":"E","inject_mode":"env","risk_tier":"low",)"
      R"("expires_at":-9223372036854775808,"rotation_grace_until":9223372036854775807})",
      R"({"kind":"api_secret","title":"a","value":"v","env_var":"E","inject_mode":"env","risk_tier":"low",)"
      R"("expires_at":-9223372036854775809})",
      R"({"kind":"api_secret","title":"a","value":"v","env_var":"E","inject_mode":"env","risk_tier":"low",)"
      R"("rules":[{"methods":["GET"],"path_prefix":"/","action":"allow","max_ttl_sec":5,)"
      R"("body_constraints":[{"json_path":"$.n","max_number":1.5e3,"min_number":-0.25}]}]})",
      R"({"kind":"api_secret","title":"a","value":"v","env_var":"E","inject_mode":"env","risk_tier":"low",)"
      R"("rules":[{"methods":["GET"],"path_prefix":"/","action":"allow","max_ttl_sec":5,)"
      R"("body_constraints":[{"json_path":"$.n","max_number":1e999}]}]})",
      "{" + env + R"(,"git_repos":[{"repo_id":"r","branch_env_map":{"main":"a","dev":"b","main":"c"}}]})",
      "{" + env + R"(,"git_repos":[{"repo_id":"r","branch_env_map":{"m\u0061in":"a"}}]})",
      "{" + env + R"(,"git_repos":[{"repo_id":"r","branch_env_map":{"main":1}}]})",
      "{" + env + R"(,"entries":[{"key":"K","value":"V","secret":false},{"key":"L","value":"W"}]})",
      "{" + env + R"(,"entries":[{"key":"K","value":"V","secret":tru}]})",
      "{" + env + R"(,"entries":[{"key":"K","value":"V","secret":null}]})",
      "{" + env + R"(,"env":"prod","env":"dev"})",
      "{" + login + R"(,"kind":"login"})",
      R"({"kind":"nope","title":"a"})",
      R"({"kind":1,"title":"a"})",
      R"({"title":"a"})",
      "{}",
      "[]",
      "{" + login,
      "{" + login + ",",
      "{" + login + ",}",
      "{" + login + "} x",
      "{" + login + "}{}",
      "",
  };
  // Adds the bytes the writer itself produces, so that complete payloads are compared as well as
  // the small handmade ones.
  for (const auto& p : one_of_each_kind()) inputs.push_back(bytes_of(p));
  for (const auto& in : inputs) {
    SCOPED_TRACE(in);
    auto read = ItemPayload::from_bytes(in);
    // Goes through the document tree whatever the shape of the input, and so serves as the
    // reference for from_bytes.
    auto tree = schema::read_bytes<ItemPayload>(in);
    // The message is only built when the check fails, which means exactly one side refused. It
    // then asks for the error of that side.
    EXPECT_EQ(read.has_value(), tree.has_value()) << (read ? tree.error() : read.error());
    if (read && tree) {
      EXPECT_EQ(*read, *tree);
    }
    if (!read && !tree) {
      // The texts must match in full, path and position included. A direct reader that reported
      // its own wording would fail here even if it refused the right inputs.
      EXPECT_EQ(read.error(), tree.error());
    }
  }

  // What this system writes takes the direct way (else unlocking a large
  // vault slows down unnoticed); free policy values are the tree's.
  for (const auto& p : one_of_each_kind()) {
    SCOPED_TRACE(p.kind_name());
    ItemPayload direct;
    // Calls the direct reader alone, without the tree behind it. Through from_bytes a payload it
    // had declined would still read correctly, and the loss of the fast way would not show.
    ASSERT_TRUE(schema::read_direct(bytes_of(p), direct));
    EXPECT_EQ(direct, p);
  }
  ApiSecretPayload api;
  api.title = "a";
  api.rules = {PolicyRule{{"GET"}, "/", PolicyAction::Allow, 5, {}}};
  // One allowed value is enough to make the constraint hold free JSON, which the direct reader
  // leaves to the tree.
  api.rules[0].body_constraints.push_back(BodyConstraint{"$.n", 1.0, std::nullopt, std::vector<nlohmann::json>{1}, {}});
  ItemPayload kept;
  // False here means that the input was not taken the direct way, not that it is invalid. After
  // such a result the contents of kept should not be relied on.
  EXPECT_FALSE(schema::read_direct(bytes_of(ItemPayload(api)), kept));
}
