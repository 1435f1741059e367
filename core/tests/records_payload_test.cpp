/*
 * Pins down the two forms of an item payload: stored bytes, with keys in declared order, and reply
 * values, with keys sorted. Handwritten goldens for each kind drive the round trips and also serve
 * the tests of shared fields and of cloning. Further tables run the same text through from_bytes
 * and from_json_value, which agree except in two respects: only byte errors carry a line and
 * column, and only bytes can still show a repeated key. Changing a default, a key order or an
 * error text therefore shows up here first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/records.h"

using namespace gorv::records;
using nlohmann::json;

namespace {

// The string must own its bytes: the view ends with the temporary buffer that to_bytes returns.
std::string bytes_of(const ItemPayload& p) { return std::string(gorv::common::view(p.to_bytes())); }

// One fully populated payload per kind, with its stored form and its reply
// form written out by hand.
struct Golden {
  const char* name;
  ItemPayload payload;
  // The stored form. Keys follow the declared order with kind first, and the comparison is byte
  // for byte.
  std::string bytes;
  // The same content as dumped from to_json_value, where nlohmann's sorted map puts the keys in
  // alphabetical order, so kind is no longer first.
  std::string reply;
};

// The order of the entries matters. The round-trip test compares each index with the numeric value
// of ItemKind, and the clone test picks the login by index 0 and the API secret by index 2. A new
// kind has to be added at its enum position.
std::vector<Golden> goldens() {
  std::vector<Golden> g;

  LoginPayload login;
  login.title = "GitHub";
  login.tags = {"dev", "2fa"};
  login.username = "octo";
  // Holds a quote, a backslash and a newline, the characters that each need a short escape in both
  // forms.
  login.password = "p@ss\"w\\rd\n";
  login.uris = {{"https://github.com", UriMatchMode::Host}};
  login.totp = TotpConfig{"JBSWY3DPEHPK3PXP", 8, 60, "SHA256", "GitHub", "octo"};
  login.notes = "\xC3\xBC" "ber";
  g.push_back({"login", login,
               R"({"kind":"login","title":"GitHub","tags":["dev","2fa"],"username":"octo","password":"p@ss\"w\\rd\n",)"
               R"("uris":[{"uri":"https://github.com","match_mode":"host"}],"totp":{"secret_b32":"JBSWY3DPEHPK3PXP",)"
               R"("digits":8,"period":60,"algorithm":"SHA256","issuer":"GitHub","account":"octo"},"notes":"über"})",
               R"({"kind":"login","notes":"über","password":"p@ss\"w\\rd\n","tags":["dev","2fa"],"title":"GitHub",)"
               R"("totp":{"account":"octo","algorithm":"SHA256","digits":8,"issuer":"GitHub","period":60,)"
               R"("secret_b32":"JBSWY3DPEHPK3PXP"},"uris":[{"match_mode":"host","uri":"https://github.com"}],"username":"octo"})"});

  // The sign count is the largest unsigned 32-bit value, so a signed or narrower step on the way
  // would change it.
  PasskeyPayload pk{"Passkey", {}, "example.com", "Example", "dXNlcg", "alice", "Y3JlZA", "MIGH", 4294967295u};
  g.push_back({"passkey", pk,
               R"({"kind":"passkey","title":"Passkey","tags":[],"rp_id":"example.com","rp_name":"Example",)"
               R"("user_handle":"dXNlcg","user_name":"alice","credential_id":"Y3JlZA","private_key_pkcs8":"MIGH",)"
               R"("sign_count":4294967295})",
               R"({"credential_id":"Y3JlZA","kind":"passkey","private_key_pkcs8":"MIGH","rp_id":"example.com",)"
               R"("rp_name":"Example","sign_count":4294967295,"tags":[],"title":"Passkey","user_handle":"dXNlcg",)"
               R"("user_name":"alice"})"});

  ApiSecretPayload api;
  api.title = "OpenAI";
  api.env = "prod";
  api.tags = {"ai"};
  api.value = "sk-123";
  api.env_var = "OPENAI_API_KEY";
  api.inject_mode = InjectMode::Header;
  api.header_name = "Authorization";
  api.header_prefix = "Bearer ";
  api.allowed_hosts = {"api.openai.com"};
  api.risk_tier = RiskTier::High;
  api.expires_at = -5;
  api.rotation_grace_until = 1700000000;
  api.history = {{"sk-old", 1690000000}};
  // Given with release first, but both forms write Main first: the map sorts by bytes, and capital
  // letters come before small ones.
  api.git_repos = {{"github.com/acme/app", {{"release", "staging"}, {"Main", "prod"}}, "proxy_placeholder"}};
  BodyConstraint bc;
  // Only max_number and allow_values are set. The absent min_number and deny_values must not
  // appear in the output, not even as null, unlike the empty previous_value of the secret itself.
  bc.json_path = "$.max_tokens";
  bc.max_number = 1000.5;
  // The list mixes a number, a text, a null and an object, and must keep the order and the type of
  // each. The inner braces build the object {"b":true}, not an array.
  bc.allow_values = std::vector<json>{1, "a", nullptr, json{{"b", true}}};
  // The second rule has no constraints, so its body_constraints key is left out of both forms.
  // That differs from lists such as rules and git_repos, which are written as [] when empty.
  api.rules = {PolicyRule{{"POST"}, "/v1/", PolicyAction::RequireApproval, 300, {bc}},
               PolicyRule{{"*"}, "/", PolicyAction::Deny, 0, {}}};
  g.push_back({"api_secret", api,
               R"({"kind":"api_secret","title":"OpenAI","env":"prod","tags":["ai"],"value":"sk-123",)"
               R"("env_var":"OPENAI_API_KEY","inject_mode":"header","header_name":"Authorization",)"
               R"("header_prefix":"Bearer ","allowed_hosts":["api.openai.com"],"risk_tier":"high","expires_at":-5,)"
               R"("previous_value":null,"rotation_grace_until":1700000000,)"
               R"("history":[{"value":"sk-old","rotated_at":1690000000}],)"
               R"("git_repos":[{"repo_id":"github.com/acme/app","branch_env_map":{"Main":"prod","release":"staging"},)"
               R"("auto_inject_mode":"proxy_placeholder"}],)"
               R"("rules":[{"methods":["POST"],"path_prefix":"/v1/","action":"require_approval","max_ttl_sec":300,)"
               R"("body_constraints":[{"json_path":"$.max_tokens","max_number":1000.5,"allow_values":[1,"a",null,{"b":true}]}]},)"
               R"({"methods":["*"],"path_prefix":"/","action":"deny","max_ttl_sec":0}]})",
               R"({"allowed_hosts":["api.openai.com"],"env":"prod","env_var":"OPENAI_API_KEY","expires_at":-5,)"
               R"("git_repos":[{"auto_inject_mode":"proxy_placeholder","branch_env_map":{"Main":"prod","release":"staging"},)"
               R"("repo_id":"github.com/acme/app"}],"header_name":"Authorization","header_prefix":"Bearer ",)"
               R"("history":[{"rotated_at":1690000000,"value":"sk-old"}],"inject_mode":"header","kind":"api_secret",)"
               R"("previous_value":null,"risk_tier":"high","rotation_grace_until":1700000000,)"
               R"("rules":[{"action":"require_approval","body_constraints":[{"allow_values":[1,"a",null,{"b":true}],)"
               R"("json_path":"$.max_tokens","max_number":1000.5}],"max_ttl_sec":300,"methods":["POST"],"path_prefix":"/v1/"},)"
               R"({"action":"deny","max_ttl_sec":0,"methods":["*"],"path_prefix":"/"}],"tags":["ai"],"title":"OpenAI",)"
               R"("value":"sk-123"})"});

  // This kind has no tags and no env, so neither key may show up. Fields that are not set still
  // do: refresh_token as null and allowed_hosts, git_repos and rules as empty lists.
  OAuthCredentialPayload oa;
  oa.title = "Google";
  oa.provider = "google";
  oa.token_url = "https://oauth2.googleapis.com/token";
  oa.client_id = "cid";
  oa.scopes = {"email"};
  oa.access_token = "ya29";
  oa.expires_at = 1800000000;
  oa.risk_tier = RiskTier::Low;
  g.push_back({"oauth_credential", oa,
               R"({"kind":"oauth_credential","title":"Google","provider":"google",)"
               R"("token_url":"https://oauth2.googleapis.com/token","client_id":"cid","scopes":["email"],)"
               R"("access_token":"ya29","refresh_token":null,"expires_at":1800000000,"allowed_hosts":[],)"
               R"("risk_tier":"low","git_repos":[],"rules":[]})",
               R"({"access_token":"ya29","allowed_hosts":[],"client_id":"cid","expires_at":1800000000,"git_repos":[],)"
               R"("kind":"oauth_credential","provider":"google","refresh_token":null,"risk_tier":"low","rules":[],)"
               R"("scopes":["email"],"title":"Google","token_url":"https://oauth2.googleapis.com/token"})"});

  EnvBundlePayload env;
  env.title = "app .env";
  env.project = "app";
  env.git_repos = {{"r", {}, "proxy_placeholder"}};
  // Entries form a list and not a map: PORT stays ahead of DB_PASS in both forms, and only the
  // keys inside each entry are sorted in the reply.
  env.entries = {{"PORT", "8080", false}, {"DB_PASS", "x", true}};
  g.push_back({"env_bundle", env,
               R"({"kind":"env_bundle","title":"app .env","project":"app","env":"dev","tags":[],)"
               R"("git_repos":[{"repo_id":"r","branch_env_map":{},"auto_inject_mode":"proxy_placeholder"}],)"
               R"("entries":[{"key":"PORT","value":"8080","secret":false},{"key":"DB_PASS","value":"x","secret":true}]})",
               R"({"entries":[{"key":"PORT","secret":false,"value":"8080"},{"key":"DB_PASS","secret":true,"value":"x"}],)"
               R"("env":"dev","git_repos":[{"auto_inject_mode":"proxy_placeholder","branch_env_map":{},"repo_id":"r"}],)"
               R"("kind":"env_bundle","project":"app","tags":[],"title":"app .env"})"});

  SshKeyPayload ssh{"deploy", {"ops"}, "ed25519", "-----BEGIN-----\nAAA\n", "ssh-ed25519 AAAA", std::nullopt};
  g.push_back({"ssh_key", ssh,
               R"({"kind":"ssh_key","title":"deploy","tags":["ops"],"algorithm":"ed25519",)"
               R"("private_key":"-----BEGIN-----\nAAA\n","public_key":"ssh-ed25519 AAAA","passphrase":null})",
               R"({"algorithm":"ed25519","kind":"ssh_key","passphrase":null,"private_key":"-----BEGIN-----\nAAA\n",)"
               R"("public_key":"ssh-ed25519 AAAA","tags":["ops"],"title":"deploy"})"});

  SecureNotePayload note{"Card", {}, "# hi\t\x01\x7F", {{"CVV", "123", true}}};
  g.push_back({"secure_note", note,
               R"({"kind":"secure_note","title":"Card","tags":[],"markdown":"# hi\t\u0001)" "\x7F" R"(",)"
               R"("custom_fields":[{"label":"CVV","value":"123","hidden":true}]})",
               R"({"custom_fields":[{"hidden":true,"label":"CVV","value":"123"}],"kind":"secure_note",)"
               R"("markdown":"# hi\t\u0001)" "\x7F" R"(","tags":[],"title":"Card"})"});
  return g;
}

}  // namespace

TEST(ItemPayloadForms, GoldenBytesRepliesAndRoundTripsForEveryKind) {
  const auto all = goldens();
  // Ties the table to the list of kind names, so a kind added without a golden fails here instead
  // of going untested.
  ASSERT_EQ(all.size(), kItemKindNames.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& g = all[i];
    SCOPED_TRACE(g.name);
    EXPECT_EQ(g.payload.kind_name(), g.name);
    // Fixes the numeric order of ItemKind to the order of the goldens.
    EXPECT_EQ(static_cast<std::size_t>(g.payload.kind()), i);
    EXPECT_EQ(bytes_of(g.payload), g.bytes);
    EXPECT_EQ(g.payload.to_json_value().dump(), g.reply);

    // Both readers start from handwritten text and not from the writer's output, so a mistake
    // shared by writer and reader can't hide.
    auto from_bytes = ItemPayload::from_bytes(g.bytes);
    ASSERT_TRUE(from_bytes) << from_bytes.error();
    EXPECT_EQ(*from_bytes, g.payload);
    auto from_value = ItemPayload::from_json_value(json::parse(g.reply));
    ASSERT_TRUE(from_value) << from_value.error();
    EXPECT_EQ(*from_value, g.payload);
    // The reply form printed compactly is also a valid stored form.
    auto via_reply = ItemPayload::from_bytes(g.reply);
    ASSERT_TRUE(via_reply) << via_reply.error();
    // The keys came in sorted, yet the bytes go out in declared order: the order of the input
    // isn't remembered.
    EXPECT_EQ(bytes_of(*via_reply), g.bytes);
  }
}

// Reading and writing back isn't a plain copy. Absent keys are filled in, undeclared keys
// disappear and the order is made uniform, so the stored bytes of an old item can change without
// anyone editing it.
TEST(ItemPayloadForms, MissingKeysTakeDefaultsAndAreWrittenBackInFull) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Two rules for empty optionals meet in these cases. Fields such as notes and passphrase are
  // written as null, whether the input had null or nothing. Inside totp, issuer and account are
  // left out, so a null issuer on input vanishes. An empty text or a zero counts as given: env
  // stays empty and digits stays 0 rather than falling back to dev and 6.
  const Case cases[] = {
      // The tag may stand anywhere; it is written first.
      {R"({"title":"t","kind":"secure_note","markdown":"m"})",
       R"({"kind":"secure_note","title":"t","tags":[],"markdown":"m","custom_fields":[]})"},
      {R"({"kind":"login","title":"a","username":"u","password":"p"})",
       R"({"kind":"login","title":"a","tags":[],"username":"u","password":"p","uris":[],"totp":null,"notes":null})"},
      {R"({"kind":"login","title":"a","username":"u","password":"p","totp":null,"notes":null})",
       R"({"kind":"login","title":"a","tags":[],"username":"u","password":"p","uris":[],"totp":null,"notes":null})"},
      // Undeclared keys (and letter-case variants of declared ones) are dropped.
      {R"({"kind":"login","title":"","username":"","password":"","env":"x","favorite":[1,{"a":null}],"Title":"T"})",
       R"({"kind":"login","title":"","tags":[],"username":"","password":"","uris":[],"totp":null,"notes":null})"},
      {R"({"kind":"login","title":"a","username":"u","password":"p","totp":{"secret_b32":"S","issuer":null}})",
       R"({"kind":"login","title":"a","tags":[],"username":"u","password":"p","uris":[],)"
       R"("totp":{"secret_b32":"S","digits":6,"period":30,"algorithm":"SHA1"},"notes":null})"},
      {R"({"kind":"login","title":"a","username":"u","password":"p",)"
       R"("totp":{"account":"acc","secret_b32":"S","digits":0,"period":18446744073709551615}})",
       R"({"kind":"login","title":"a","tags":[],"username":"u","password":"p","uris":[],)"
       R"("totp":{"secret_b32":"S","digits":0,"period":18446744073709551615,"algorithm":"SHA1","account":"acc"},"notes":null})"},
      {R"({"kind":"api_secret","title":"t","value":"v","env_var":"E","inject_mode":"env","risk_tier":"low"})",
       R"({"kind":"api_secret","title":"t","env":"dev","tags":[],"value":"v","env_var":"E","inject_mode":"env",)"
       R"("header_name":null,"header_prefix":null,"allowed_hosts":[],"risk_tier":"low","expires_at":null,)"
       R"("previous_value":null,"rotation_grace_until":null,"history":[],"git_repos":[],"rules":[]})"},
      {R"({"kind":"api_secret","title":"t","value":"v","env_var":"E","inject_mode":"env","risk_tier":"low",)"
       R"("header_name":null,"header_prefix":null,"expires_at":null,"previous_value":null,"rotation_grace_until":null})",
       R"({"kind":"api_secret","title":"t","env":"dev","tags":[],"value":"v","env_var":"E","inject_mode":"env",)"
       R"("header_name":null,"header_prefix":null,"allowed_hosts":[],"risk_tier":"low","expires_at":null,)"
       R"("previous_value":null,"rotation_grace_until":null,"history":[],"git_repos":[],"rules":[]})"},
      {R"({"kind":"api_secret","title":"t","env":"","value":"v","env_var":"E","inject_mode":"query","risk_tier":"medium",)"
       R"("expires_at":-9223372036854775808,"rules":[{"methods":[],"path_prefix":"","action":"allow","max_ttl_sec":0,)"
       R"("body_constraints":[]}]})",
       R"({"kind":"api_secret","title":"t","env":"","tags":[],"value":"v","env_var":"E","inject_mode":"query",)"
       R"("header_name":null,"header_prefix":null,"allowed_hosts":[],"risk_tier":"medium",)"
       R"("expires_at":-9223372036854775808,"previous_value":null,"rotation_grace_until":null,"history":[],)"
       R"("git_repos":[],"rules":[{"methods":[],"path_prefix":"","action":"allow","max_ttl_sec":0}]})"},
      // An OAuth credential has neither tags nor env.
      {R"({"kind":"oauth_credential","title":"t","provider":"p","token_url":"u","client_id":"c","access_token":"a",)"
       R"("expires_at":0,"risk_tier":"high","tags":["x"],"env":"prod"})",
       R"({"kind":"oauth_credential","title":"t","provider":"p","token_url":"u","client_id":"c","scopes":[],)"
       R"("access_token":"a","refresh_token":null,"expires_at":0,"allowed_hosts":[],"risk_tier":"high",)"
       R"("git_repos":[],"rules":[]})"},
      // Bindings and entries take their defaults; branch names sort by bytes.
      {R"({"kind":"env_bundle","title":"t","project":"p","rules":[{"bad":1}],)"
       R"("git_repos":[{"repo_id":"r"},{"repo_id":"s","branch_env_map":{"release":"stg","main":"prod","Zeta":"z"}}],)"
       R"("entries":[{"key":"K","value":"V"},{"key":"K","value":"W","secret":false}]})",
       R"({"kind":"env_bundle","title":"t","project":"p","env":"dev","tags":[],)"
       R"("git_repos":[{"repo_id":"r","branch_env_map":{},"auto_inject_mode":"proxy_placeholder"},)"
       R"({"repo_id":"s","branch_env_map":{"Zeta":"z","main":"prod","release":"stg"},"auto_inject_mode":"proxy_placeholder"}],)"
       R"("entries":[{"key":"K","value":"V","secret":true},{"key":"K","value":"W","secret":false}]})"},
      {R"({"kind":"passkey","title":"t","rp_id":"","rp_name":"","user_handle":"","user_name":"","credential_id":"",)"
       R"("private_key_pkcs8":"","sign_count":0})",
       R"({"kind":"passkey","title":"t","tags":[],"rp_id":"","rp_name":"","user_handle":"","user_name":"",)"
       R"("credential_id":"","private_key_pkcs8":"","sign_count":0})"},
      {R"({"kind":"ssh_key","title":"t","algorithm":"rsa","private_key":"","public_key":"p"})",
       R"({"kind":"ssh_key","title":"t","tags":[],"algorithm":"rsa","private_key":"","public_key":"p","passphrase":null})"},
      {R"({"kind":"secure_note","title":"t","markdown":"","custom_fields":[{"label":"l","value":"v"}]})",
       R"({"kind":"secure_note","title":"t","tags":[],"markdown":"","custom_fields":[{"label":"l","value":"v","hidden":false}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto b = ItemPayload::from_bytes(c.in);
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(bytes_of(*b), c.out);
    // Takes the same text through nlohmann first. No case repeats a declared key, so the two ways
    // must give equal payloads.
    auto v = ItemPayload::from_json_value(json::parse(c.in));
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(*v, *b);
  }
}

TEST(ItemPayloadForms, PolicyRecordsLeaveOutWhatTheyMayLeaveOut) {
  // Three constraints in rising order of content: the path alone, a null list beside an empty one,
  // and two limits with a mixed deny list.
  const char* in =
      R"({"kind":"api_secret","title":"t","value":"v","env_var":"E","inject_mode":"header","risk_tier":"low","rules":[)"
      R"({"methods":["GET"],"path_prefix":"/","action":"deny","max_ttl_sec":5,"body_constraints":[)"
      R"({"json_path":"a"},{"json_path":"b","min_number":3,"allow_values":null,"deny_values":[]},)"
      R"({"json_path":"c","max_number":-0.25,"min_number":1e2,"deny_values":[[1,2],{"k":"v"},true,"s",2.5]}]}]})";
  auto p = ItemPayload::from_bytes(in);
  ASSERT_TRUE(p) << p.error();
  const auto& cs = p->rules()->at(0).body_constraints;
  ASSERT_EQ(cs.size(), 3u);
  // With only json_path given, the four optional parts all read as absent and not as zero or as
  // empty lists.
  EXPECT_FALSE(cs[0].max_number || cs[0].min_number || cs[0].allow_values || cs[0].deny_values);
  // The limits are floating-point fields, so a plain integer is accepted and widened. It is
  // written back as 3.0, which means that the bytes of such a number change on the first rewrite.
  EXPECT_EQ(cs[1].min_number, 3.0);
  EXPECT_FALSE(cs[1].allow_values);
  // Null means absent, but an empty list is a value of its own and has to survive: the expected
  // bytes below still contain deny_values as [].
  ASSERT_TRUE(cs[1].deny_values);
  EXPECT_TRUE(cs[1].deny_values->empty());
  // An exponent is fine here, although integer fields such as digits refuse 1e1.
  EXPECT_EQ(cs[2].min_number, 100.0);
  const std::string b = bytes_of(*p);
  EXPECT_NE(b.find(R"("body_constraints":[{"json_path":"a"},{"json_path":"b","min_number":3.0,"deny_values":[]},)"
                   R"({"json_path":"c","max_number":-0.25,"min_number":100.0,"deny_values":[[1,2],{"k":"v"},true,"s",2.5]}])"),
            std::string::npos)
      << b;
  // The reply form leaves out absent parts too, so the first constraint is an object with a single
  // key.
  EXPECT_EQ(p->to_json_value()["rules"][0]["body_constraints"][0], json({{"json_path", "a"}}));
}

// Each input goes through both readers and must be refused by both. The messages use one path
// notation, such as rules[0].body_constraints[0].json_path, which shows the user where the value
// sits without showing the value.
TEST(ItemPayloadForms, RefusalsNameTheKeyTheTypeOrTheValue) {
  // These fragments hold the keys needed for a valid payload, so that a case which appends one bad
  // key can fail for that key alone. The OAuth fragment is the exception: it lacks the required
  // expires_at, and one case relies on that.
  const std::string login = R"("kind":"login","title":"a","username":"u","password":"p")";
  const std::string api = R"("kind":"api_secret","title":"t","value":"v","env_var":"E","inject_mode":"header","risk_tier":"low")";
  const std::string oauth =
      R"("kind":"oauth_credential","title":"t","provider":"p","token_url":"u","client_id":"c","access_token":"a","risk_tier":"low")";
  // Spells out the kinds in their declared order, because the message lists them that way.
  const std::string kinds = "expected one of `login`, `passkey`, `api_secret`, `oauth_credential`, `env_bundle`, "
                            "`ssh_key`, `secure_note`";
  struct Case {
    std::string in;
    std::string error;
  };
  // Some expected texts stop before the word "found" for a reason. nlohmann turns an integer
  // beyond 64 bits, such as 18446744073709551616, into a floating number, so the two readers may
  // describe it differently. 9223372036854775808 still fits an unsigned 64-bit value, so both can
  // call it out of range for the signed field.
  const std::vector<Case> cases = {
      // The payload and its tag.
      {R"("login")", "invalid type: expected an item payload object, found a string"},
      {"7", "invalid type: expected an item payload object, found an integer"},
      {"null", "invalid type: expected an item payload object, found null"},
      {R"({"kind":0})", "invalid type at `kind`: expected a string, found an integer"},
      {R"({"kind":null})", "invalid type at `kind`: expected a string, found null"},
      {R"({"title":"t"})", "missing field `kind`"},
      {R"({"kind":"Login"})", "unknown variant `Login` at `kind`, " + kinds},
      {R"({"kind":" login"})", "unknown variant ` login` at `kind`, " + kinds},
      {R"({"kind":"SECURE_NOTE"})", "unknown variant `SECURE_NOTE` at `kind`, " + kinds},
      // An unknown kind fails before the other keys are read.
      {R"({"tags":null,"kind":"note"})", "unknown variant `note` at `kind`"},
      // Required keys: the first missing in declared order is named.
      {R"({"kind":"login"})", "missing field `title`"},
      {R"({"kind":"login","title":"a","Username":"u"})", "missing field `username`"},
      {R"({"kind":"api_secret","title":"t"})", "missing field `value`"},
      {R"({"kind":"api_secret","title":"t","value":"v","env_var":"E","inject_mode":"env"})", "missing field `risk_tier`"},
      {"{" + oauth + "}", "missing field `expires_at`"},
      {R"({"kind":"env_bundle","title":"t"})", "missing field `project`"},
      {R"({"kind":"passkey","title":"t","rp_id":"","rp_name":"","user_handle":"","user_name":"","credential_id":"",)"
       R"("private_key_pkcs8":""})", "missing field `sign_count`"},
      {R"({"kind":"ssh_key","title":"t","private_key":"","public_key":""})", "missing field `algorithm`"},
      {R"({"kind":"secure_note","title":"t"})", "missing field `markdown`"},
      {"{" + login + R"(,"uris":[{"uri":"x"}]})", "missing field `match_mode` in `uris[0]`"},
      {"{" + login + R"(,"totp":{}})", "missing field `secret_b32` in `totp`"},
      {"{" + api + R"(,"history":[{"value":"v"}]})", "missing field `rotated_at` in `history[0]`"},
      {"{" + api + R"(,"rules":[{"methods":[],"path_prefix":"","action":"allow"}]})",
       "missing field `max_ttl_sec` in `rules[0]`"},
      // Null where a default or a required value stands.
      {"{" + login + R"(,"tags":null})", "invalid type at `tags`: expected an array, found null"},
      {"{" + login + R"(,"uris":null})", "invalid type at `uris`: expected an array, found null"},
      {"{" + api + R"(,"env":null})", "invalid type at `env`: expected a string, found null"},
      {R"({"kind":"login","title":null,"username":"u","password":"p"})", "invalid type at `title`"},
      {"{" + oauth + R"(,"expires_at":null})", "invalid type at `expires_at`: expected a signed 64-bit integer, found null"},
      {"{" + login + R"(,"totp":{"secret_b32":"S","algorithm":null}})", "invalid type at `totp.algorithm`"},
      {"{" + login + R"(,"totp":{"secret_b32":"S","digits":null}})", "invalid type at `totp.digits`"},
      {R"({"kind":"env_bundle","title":"t","project":"p","entries":[{"key":"k","value":"v","secret":null}]})",
       "invalid type at `entries[0].secret`: expected a boolean, found null"},
      {R"({"kind":"secure_note","title":"t","markdown":"","custom_fields":[{"label":"l","value":"v","hidden":null}]})",
       "invalid type at `custom_fields[0].hidden`"},
      {"{" + api + R"(,"git_repos":[{"repo_id":"r","auto_inject_mode":null}]})", "invalid type at `git_repos[0].auto_inject_mode`"},
      {"{" + api + R"(,"git_repos":[{"repo_id":"r","branch_env_map":null}]})", "invalid type at `git_repos[0].branch_env_map`"},
      {"{" + api + R"(,"git_repos":[{"repo_id":"r","branch_env_map":{"main":1}}]})",
       "invalid type at `git_repos[0].branch_env_map.main`: expected a string, found an integer"},
      {"{" + api + R"(,"rules":[{"methods":[],"path_prefix":"","action":"allow","max_ttl_sec":0,"body_constraints":null}]})",
       "invalid type at `rules[0].body_constraints`"},
      {"{" + api + R"(,"rules":[{"methods":null,"path_prefix":"","action":"allow","max_ttl_sec":0}]})",
       "invalid type at `rules[0].methods`"},
      {"{" + api + R"(,"rules":[{"methods":[],"path_prefix":"","action":"allow","max_ttl_sec":0,"body_constraints":[{"json_path":null}]}]})",
       "invalid type at `rules[0].body_constraints[0].json_path`"},
      // Wrong shapes.
      {"{" + login + R"(,"uris":["https://x"]})", "invalid type at `uris[0]`: expected a LoginUri object, found a string"},
      {"{" + login + R"(,"tags":["a",1]})", "invalid type at `tags[1]`: expected a string, found an integer"},
      {"{" + api + R"(,"rules":[{"methods":[1],"path_prefix":"","action":"allow","max_ttl_sec":0}]})",
       "invalid type at `rules[0].methods[0]`"},
      {"{" + api + R"(,"rules":[{"methods":[],"path_prefix":"","action":"allow","max_ttl_sec":0,"body_constraints":[{"json_path":"a","max_number":"1"}]}]})",
       "invalid type at `rules[0].body_constraints[0].max_number`: expected a number, found a string"},
      // Integer widths, signs and plain-integer form.
      {"{" + login + R"(,"totp":{"secret_b32":"S","digits":256}})",
       "invalid value at `totp.digits`: expected an unsigned 8-bit integer, found an integer out of range"},
      {"{" + login + R"(,"totp":{"secret_b32":"S","digits":-1}})",
       "invalid value at `totp.digits`: expected an unsigned 8-bit integer, found a negative integer"},
      {"{" + login + R"(,"totp":{"secret_b32":"S","digits":6.0}})",
       "invalid value at `totp.digits`: expected an unsigned 8-bit integer, found a number with a fraction or exponent"},
      {"{" + login + R"(,"totp":{"secret_b32":"S","digits":1e1}})", "found a number with a fraction or exponent"},
      {"{" + login + R"(,"totp":{"secret_b32":"S","digits":"6"}})", "invalid type at `totp.digits`"},
      {"{" + login + R"(,"totp":{"secret_b32":"S","period":18446744073709551616}})", "`totp.period`: expected an unsigned 64-bit integer"},
      {R"({"kind":"passkey","title":"t","rp_id":"","rp_name":"","user_handle":"","user_name":"","credential_id":"",)"
       R"("private_key_pkcs8":"","sign_count":4294967296})", "`sign_count`: expected an unsigned 32-bit integer, found an integer out of range"},
      {"{" + api + R"(,"expires_at":1.5})", "`expires_at`: expected a signed 64-bit integer, found a number with a fraction"},
      {"{" + api + R"(,"expires_at":9223372036854775808})", "`expires_at`: expected a signed 64-bit integer, found an integer out of range"},
      {"{" + api + R"(,"expires_at":-9223372036854775809})", "`expires_at`: expected a signed 64-bit integer"},
      {"{" + api + R"(,"rules":[{"methods":[],"path_prefix":"","action":"allow","max_ttl_sec":-1}]})",
       "`rules[0].max_ttl_sec`: expected an unsigned 64-bit integer, found a negative integer"},
      {"{" + api + R"(,"rules":[{"methods":[],"path_prefix":"","action":"allow","max_ttl_sec":0.5}]})",
       "`rules[0].max_ttl_sec`"},
      // Enumerations take only their exact texts, never numbers.
      {"{" + login + R"(,"uris":[{"uri":"x","match_mode":"Domain"}]})",
       "unknown variant `Domain` at `uris[0].match_mode`, expected one of `domain`, `host`, `exact`, `regex`"},
      {"{" + login + R"(,"uris":[{"uri":"x","match_mode":0}]})", "invalid type at `uris[0].match_mode`: expected a string"},
      {R"({"kind":"api_secret","title":"t","value":"v","env_var":"E","inject_mode":"Header","risk_tier":"low"})",
       "unknown variant `Header` at `inject_mode`, expected one of `header`, `query`, `basic`, `env`"},
      {R"({"kind":"api_secret","title":"t","value":"v","env_var":"E","inject_mode":"header","risk_tier":"HIGH"})",
       "unknown variant `HIGH` at `risk_tier`, expected one of `low`, `medium`, `high`"},
      {"{" + api + R"(,"rules":[{"methods":[],"path_prefix":"","action":"Allow","max_ttl_sec":0}]})",
       "unknown variant `Allow` at `rules[0].action`, expected one of `allow`, `require_approval`, `deny`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto b = ItemPayload::from_bytes(c.in);
    ASSERT_FALSE(b);
    EXPECT_NE(b.error().find(c.error), std::string::npos) << b.error();
    EXPECT_NE(b.error().find(" at line 1 column "), std::string::npos) << b.error();
    auto v = ItemPayload::from_json_value(json::parse(c.in));
    ASSERT_FALSE(v);
    EXPECT_NE(v.error().find(c.error), std::string::npos) << v.error();
    // A parsed value no longer knows where it stood in the text, so the error must end without a
    // position.
    EXPECT_EQ(v.error().find(" at line "), std::string::npos) << v.error();
  }
}

// The difference comes from the input and not from the rules: a json object holds each key once,
// so by the time from_json_value sees it, the repetition is gone.
TEST(ItemPayloadForms, RepeatedDeclaredKeysFailOnlyInBytes) {
  const std::string base = R"("kind":"login","title":"a","username":"u","password":"p")";
  struct Case {
    std::string in;
    std::string error;  // from bytes
  };
  // In the second case the two kinds differ. The bytes are refused, while the parsed value keeps
  // the later login, for which the username and password are present. The last two cases show that
  // nested records are checked as well, with their path in the message.
  const std::vector<Case> cases = {
      {R"({"kind":"login","title":"a","username":"u","password":"p","kind":"login"})", "duplicate field `kind`"},
      {R"({"kind":"ssh_key","title":"a","username":"u","password":"p","kind":"login"})", "duplicate field `kind`"},
      {"{" + base + R"(,"title":"b"})", "duplicate field `title`"},
      {"{" + base + R"(,"totp":{"secret_b32":"S","digits":6,"digits":7}})", "duplicate field `digits` in `totp`"},
      {"{" + base + R"(,"uris":[{"uri":"x","match_mode":"host","uri":"y"}]})", "duplicate field `uri` in `uris[0]`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto b = ItemPayload::from_bytes(c.in);
    ASSERT_FALSE(b);
    EXPECT_NE(b.error().find(c.error), std::string::npos) << b.error();
    // A command's parsed arguments have already kept the last value.
    auto v = ItemPayload::from_json_value(json::parse(c.in));
    // The value must be read here, so each input needs to be complete for its last kind, or this
    // check fails for a different reason.
    EXPECT_TRUE(v) << v.error();
  }
  auto last = ItemPayload::from_json_value(json::parse("{" + base + R"(,"title":"b"})"));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->title(), "b");
  auto ssh = ItemPayload::from_json_value(json::parse(R"({"kind":"login","title":"t","kind":"secure_note","markdown":""})"));
  ASSERT_TRUE(ssh);
  // The later kind alone decides which fields are required: with secure_note in effect, the
  // missing username and password of a login don't matter.
  EXPECT_EQ(ssh->kind(), ItemKind::SecureNote);

  // Undeclared repeats are skipped each time; a branch named twice keeps its later value.
  auto ok = ItemPayload::from_bytes(
      R"({"kind":"env_bundle","x":1,"x":2,"title":"t","project":"p",)"
      R"("git_repos":[{"repo_id":"r","branch_env_map":{"main":"a","main":"b"}}]})");
  ASSERT_TRUE(ok) << ok.error();
  // A branch map has free keys rather than declared ones, so a repeated branch is no error and "b"
  // replaces "a".
  EXPECT_EQ(ok->git_repos()->at(0).branch_env_map.at("main"), "b");
}

TEST(ItemPayloadForms, WholePlaintextMayOnlyBeFollowedByWhiteSpace) {
  const std::string p = R"({"kind":"secure_note","title":"t","markdown":"m"})";
  EXPECT_TRUE(ItemPayload::from_bytes(" \r\n\t" + p + " \n\t\r"));
  // The zero byte is built with a count because a plain literal would end at that byte and give an
  // empty string. The byte order mark is included since some tools treat it as blank, but JSON
  // doesn't.
  for (const std::string& tail : {std::string("x"), std::string(","), std::string("{}"), std::string(1, '\0'),
                                  std::string("\xEF\xBB\xBF")}) {
    // The space before each tail is allowed, so the refusal has to come from the tail. A second
    // complete object is refused just like a stray letter.
    auto r = ItemPayload::from_bytes(p + " " + tail);
    ASSERT_FALSE(r) << tail;
    EXPECT_NE(r.error().find("trailing characters"), std::string::npos) << r.error();
  }
}

TEST(ItemPayloadForms, ErrorsNeverQuoteSecretInput) {
  const std::string secret = "hunter2-very-secret";
  // The secret stands at a different place relative to each fault: before a wrong type, before a
  // stray comma, around a control byte, in a string that is never closed, and in a title that is
  // repeated. A new error message that prints the text near the fault would be caught by one of
  // them.
  const std::vector<std::string> bad = {
      R"({"kind":"login","title":"a","username":"u","password":")" + secret + R"(","uris":[1]})",
      R"({"kind":"login","title":"a","username":"u","password":")" + secret + R"(",})",
      R"({"kind":"login","title":"a","username":"u","password":")" + secret + "\x01\"}",
      R"({"kind":"login","title":"a","username":"u","password":")" + secret,
      R"({"kind":"login","title":")" + secret + R"(","title":"b","username":"u","password":"p"})",
  };
  for (const auto& b : bad) {
    auto r = ItemPayload::from_bytes(b);
    ASSERT_FALSE(r);
    // Looks for the first part of the secret only, so a message that quotes a shortened piece of
    // it fails too.
    EXPECT_EQ(r.error().find("hunter2"), std::string::npos) << r.error();
  }
}

// The accessors for fields that not every kind has return a pointer, which is null where the kind
// lacks the field. Code that handles items of mixed kinds has to test it first; title() needs no
// such test.
TEST(ItemPayloadRecord, SharedFieldsFollowTheKind) {
  const auto all = goldens();
  for (const auto& g : all) {
    SCOPED_TRACE(g.name);
    const auto& p = g.payload;
    const auto k = p.kind();
    EXPECT_FALSE(p.title().empty());
    // Null means that the kind has no tags at all. A kind that has them but holds none gives a
    // pointer to an empty list, as the passkey golden does.
    EXPECT_EQ(p.tags() == nullptr, k == ItemKind::OAuthCredential);
    EXPECT_EQ(p.env() != nullptr, k == ItemKind::ApiSecret || k == ItemKind::EnvBundle);
    EXPECT_EQ(p.allowed_hosts() != nullptr, k == ItemKind::ApiSecret || k == ItemKind::OAuthCredential);
    EXPECT_EQ(p.rules() != nullptr, k == ItemKind::ApiSecret || k == ItemKind::OAuthCredential);
    // An env bundle can be bound to repositories but has neither rules nor allowed hosts, which is
    // why this condition is wider than the two before it.
    EXPECT_EQ(p.git_repos() != nullptr,
              k == ItemKind::ApiSecret || k == ItemKind::OAuthCredential || k == ItemKind::EnvBundle);
  }
}

TEST(ItemPayloadRecord, CloneSharesNothingDownToNestedLists) {
  const auto all = goldens();
  // Index 2 is the API secret, the golden with the deepest nesting: rules hold constraints, which
  // hold a list of values.
  const ItemPayload& api = all[2].payload;
  ItemPayload copy = api.clone();
  ASSERT_EQ(copy, api);
  auto* a = copy.get_if<ApiSecretPayload>();
  ASSERT_NE(a, nullptr);
  // Each change goes to another depth of the copy: a list inside a constraint inside a rule, a map
  // inside a binding, and a list of the payload itself. Storage shared at one of these levels
  // would show in the original.
  a->rules[0].body_constraints[0].allow_values->push_back("more");
  a->git_repos[0].branch_env_map["dev"] = "dev";
  a->history.clear();
  // On a payload that isn't const, title() gives a reference to the stored text, so this writes
  // into the copy.
  copy.title() = "changed";
  EXPECT_NE(copy, api);
  EXPECT_EQ(api.title(), "OpenAI");
  const auto* orig = api.get_if<ApiSecretPayload>();
  // The original keeps its four allowed values, its two branches and its one history entry. The
  // counts come from the golden, so they must be changed together with it.
  EXPECT_EQ(orig->rules[0].body_constraints[0].allow_values->size(), 4u);
  EXPECT_EQ(orig->git_repos[0].branch_env_map.size(), 2u);
  EXPECT_EQ(orig->history.size(), 1u);

  ItemPayload login = all[0].payload.clone();
  login.get_if<LoginPayload>()->uris[0].uri = "x";
  // The totp settings sit in an optional, which has to be copied along with its contents: the copy
  // now has 6 digits while the original keeps 8.
  login.get_if<LoginPayload>()->totp->digits = 6;
  EXPECT_EQ(all[0].payload.get_if<LoginPayload>()->uris[0].uri, "https://github.com");
  EXPECT_EQ(all[0].payload.get_if<LoginPayload>()->totp->digits, 8);
}

// These texts are what gets stored, so renaming one would make existing items unreadable, since
// readers take only the exact spelling.
TEST(ItemPayloadRecord, EnumTextsAndDefaults) {
  EXPECT_EQ(to_string(UriMatchMode::Regex), "regex");
  EXPECT_EQ(to_string(InjectMode::Env), "env");
  EXPECT_EQ(to_string(RiskTier::Medium), "medium");
  EXPECT_EQ(to_string(PolicyAction::RequireApproval), "require_approval");
  EXPECT_EQ(to_string(ItemKind::OAuthCredential), "oauth_credential");
  EXPECT_EQ(default_alg(), "SHA1");
  EXPECT_EQ(default_env(), "dev");
  EXPECT_EQ(default_auto_inject(), "proxy_placeholder");
  // Built in code, records start from the readers' defaults.
  EXPECT_EQ(TotpConfig{}.algorithm, "SHA1");
  // An entry counts as secret unless told otherwise, while a custom field is shown unless it is
  // marked hidden. The readers fill in the same values for a missing key.
  EXPECT_TRUE(EnvEntry{}.secret);
  EXPECT_FALSE(CustomField{}.hidden);
}

TEST(ItemPayloadRecord, NestedRecordsHaveBothWriters) {
  const GitRepoBinding b{"r", {{"b", "2"}, {"a", "1"}}, "proxy_placeholder"};
  gorv::common::SecureString out;
  // Adds to the end of the caller's buffer instead of returning a new one. The buffer is empty at
  // this point, so it then holds this record alone.
  b.append_bytes(out);
  EXPECT_EQ(gorv::common::view(out), R"({"repo_id":"r","branch_env_map":{"a":"1","b":"2"},"auto_inject_mode":"proxy_placeholder"})");
  EXPECT_EQ(b.to_json_value().dump(), R"({"auto_inject_mode":"proxy_placeholder","branch_env_map":{"a":"1","b":"2"},"repo_id":"r"})");
  // The issuer is absent and the account is set, so the reply must contain only the latter. The
  // two optionals are left out independently of each other.
  const TotpConfig t{"S", 6, 30, "SHA1", std::nullopt, "acc"};
  EXPECT_EQ(t.to_json_value().dump(), R"({"account":"acc","algorithm":"SHA1","digits":6,"period":30,"secret_b32":"S"})");
  // An empty constraint list is dropped from the reply here as well, which shows that the rule
  // belongs to the record itself and not to the payload around it.
  const PolicyRule r{{"GET"}, "/", PolicyAction::Allow, 1, {}};
  EXPECT_EQ(r.to_json_value().dump(), R"({"action":"allow","max_ttl_sec":1,"methods":["GET"],"path_prefix":"/"})");
}
