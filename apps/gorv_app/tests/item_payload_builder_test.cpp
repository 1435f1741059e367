// The item sheet's payloads: what a new item of each kind stores, the form's
// starting values, the edit merge that keeps what the form does not show, and
// the small text rules (tags, variable names, .env lines, authenticator links,
// code grouping). No application object needed.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "models/item_payload_builder.h"
#include "models/totp_code_format.h"

namespace gorv::app {
namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

ItemForm formOf(const char* kind, const char* title) {
  ItemForm f;
  f.kind = QString::fromUtf8(kind);
  f.title = QString::fromUtf8(title);
  return f;
}

// ---- small text rules ---------------------------------------------------------

TEST(ItemPayloadText, SplitCsvTrimsDropsEmptiesAndKeepsDuplicates) {
  struct Case {
    const char* text;
    QStringList parts;
  };
  const Case cases[] = {
      {"", {}},
      {" , ,, ", {}},
      {"prod, billing", {"prod", "billing"}},
      {" a ,a,b ", {"a", "a", "b"}},
      {"单,  双 ", {"单", "双"}},
  };
  for (const auto& tc : cases) EXPECT_EQ(splitCsv(QString::fromUtf8(tc.text)), tc.parts) << tc.text;
}

TEST(ItemPayloadText, EnvVarNameFromTitle) {
  struct Case {
    const char* title;
    const char* name;
  };
  const Case cases[] = {
      {"stripe live", "STRIPE_LIVE"},
      {"OpenAI (dev)", "OPENAI_DEV_"},
      {"生产密钥", "_"},
      {"  a--b  ", "_A_B_"},
      {"Café 2", "CAF_2"},
      {"key3", "KEY3"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(envVarNameFromTitle(QString::fromUtf8(tc.title)), QString::fromUtf8(tc.name)) << tc.title;
  }
}

TEST(ItemPayloadText, EnvLinesBecomeEntries) {
  const QString text = QStringLiteral(
      "# comment\n"
      "\n"
      "=skipped\n"
      "no equals sign\n"
      "  DATABASE_URL = postgres://u:p@h/db?a=b  \r\n"
      "EMPTY=\n"
      "LOG_LEVEL=debug\n"
      "DB_PORT=5432\n"
      "log_level=quiet\n"
      "QUOTED=\"x y\"\r"
      "DATABASE_URL=second");
  const ojson expected = ojson::parse(R"([
    {"key":"DATABASE_URL","value":"postgres://u:p@h/db?a=b","secret":true},
    {"key":"EMPTY","value":"","secret":true},
    {"key":"LOG_LEVEL","value":"debug","secret":false},
    {"key":"DB_PORT","value":"5432","secret":false},
    {"key":"log_level","value":"quiet","secret":true},
    {"key":"QUOTED","value":"\"x y\"","secret":true},
    {"key":"DATABASE_URL","value":"second","secret":true}
  ])");
  EXPECT_EQ(parseEnvEntries(text), expected);
}

TEST(ItemPayloadText, OtpAuthTextIsRecognisedInAnyAsciiCase) {
  struct Case {
    const char* text;
    bool link;
  };
  const Case cases[] = {
      {"otpauth://totp/A?secret=JBSWY3DP", true},
      {"  OTPAUTH://totp/A?secret=JBSWY3DP ", true},
      {"OtpAuth-migration://offline?data=x", true},
      {"JBSW Y3DP", false},
      {"otpaut", false},
      {"x otpauth://", false},
      {"", false},
  };
  for (const auto& tc : cases) EXPECT_EQ(isOtpAuthText(QString::fromUtf8(tc.text)), tc.link) << tc.text;
}

TEST(ItemPayloadText, TotpCodesAreGroupedBySixAndEight) {
  struct Case {
    const char* code;
    const char* shown;
  };
  const Case cases[] = {
      {"123456", "123 456"}, {"12345678", "1234 5678"}, {"1234567", "1234567"}, {"------", "--- ---"}, {"", ""},
  };
  for (const auto& tc : cases) EXPECT_EQ(groupTotpCode(QString::fromUtf8(tc.code)), QString::fromUtf8(tc.shown));
}

// ---- new items ------------------------------------------------------------------

TEST(ItemPayloadBuild, EachKindWithItsKeysInOrder) {
  struct Case {
    const char* name;
    ItemForm form;
    const char* payload;
  };
  ItemForm bareLogin = formOf("login", "  Mail  ");
  bareLogin.password = QStringLiteral("   ");
  bareLogin.tags = QStringLiteral(" , ");

  ItemForm fullLogin = formOf("login", "GitHub");
  fullLogin.tags = QStringLiteral("work, work");
  fullLogin.username = QStringLiteral("  me@example.com ");
  fullLogin.password = QStringLiteral(" pw ");
  fullLogin.uri = QStringLiteral(" https://github.com ");
  fullLogin.totp = QStringLiteral("  qrtm Z7KW NA4L VCYD ");
  fullLogin.notes = QStringLiteral("  note ");

  ItemForm scannedLogin = formOf("login", "X");
  scannedLogin.totp = QStringLiteral("JBSWY3DP");
  scannedLogin.totpDigits = 8;
  scannedLogin.totpPeriod = 60;
  scannedLogin.totpAlgorithm = QStringLiteral("SHA256");
  scannedLogin.totpIssuer = QStringLiteral("Iss");
  scannedLogin.totpAccount = QStringLiteral("acc");

  ItemForm api = formOf("api_secret", "Stripe Live");
  api.apiValue = QStringLiteral(" sk value ");
  api.hosts = QStringLiteral("api.stripe.com, , files.stripe.com");
  api.repo = QStringLiteral(" github.com/brenso/pemla-global ");
  api.env = QStringLiteral("prod");
  api.riskTier = QStringLiteral("high");
  api.policyAction = QStringLiteral("require_approval");

  ItemForm apiNamed = formOf("api_secret", "whatever");
  apiNamed.envVar = QStringLiteral("  MY_KEY ");

  ItemForm bundle = formOf("env_bundle", " Pemla Dev ");
  bundle.envEntries = QStringLiteral("A=1\nLOG_LEVEL=x");
  bundle.project = QStringLiteral("  ");

  ItemForm ssh = formOf("ssh_key", "deploy");
  ssh.sshPub = QStringLiteral("  ssh-ed25519 AAAA me  ");
  ssh.sshPriv = QStringLiteral("-----BEGIN-----\n-----END-----\n");
  ssh.sshAlgorithm = QStringLiteral("rsa");

  ItemForm sshPass = formOf("ssh_key", "deploy");
  sshPass.sshPass = QStringLiteral("  ");

  ItemForm note = formOf("secure_note", "n");
  note.markdown = QStringLiteral("  # hi  ");

  const Case cases[] = {
      {"bare login", bareLogin,
       R"({"kind":"login","title":"Mail","tags":[],"username":"","password":"   ","uris":[],"totp":null,"notes":null})"},
      {"full login", fullLogin,
       R"({"kind":"login","title":"GitHub","tags":["work","work"],"username":"me@example.com","password":" pw ",
           "uris":[{"uri":"https://github.com","match_mode":"domain"}],
           "totp":{"secret_b32":"qrtmZ7KWNA4LVCYD","digits":6,"period":30,"algorithm":"SHA1"},"notes":"note"})"},
      {"scanned login", scannedLogin,
       R"({"kind":"login","title":"X","tags":[],"username":"","password":"","uris":[],
           "totp":{"secret_b32":"JBSWY3DP","digits":8,"period":60,"algorithm":"SHA256","issuer":"Iss","account":"acc"},
           "notes":null})"},
      {"api secret", api,
       R"({"kind":"api_secret","title":"Stripe Live","env":"prod","tags":[],"value":" sk value ","env_var":"STRIPE_LIVE",
           "inject_mode":"header","header_name":"Authorization","header_prefix":"Bearer ",
           "allowed_hosts":["api.stripe.com","files.stripe.com"],"risk_tier":"high",
           "git_repos":[{"repo_id":"github.com/brenso/pemla-global","branch_env_map":{},"auto_inject_mode":"proxy_placeholder"}],
           "rules":[{"methods":["GET","HEAD","POST"],"path_prefix":"/","action":"require_approval","max_ttl_sec":300,
                     "body_constraints":[]}]})"},
      {"api secret with a typed name", apiNamed,
       R"({"kind":"api_secret","title":"whatever","env":"dev","tags":[],"value":"","env_var":"MY_KEY",
           "inject_mode":"header","header_name":"Authorization","header_prefix":"Bearer ",
           "allowed_hosts":[],"risk_tier":"medium","git_repos":[],
           "rules":[{"methods":["GET","HEAD","POST"],"path_prefix":"/","action":"allow","max_ttl_sec":300,
                     "body_constraints":[]}]})"},
      {"bundle", bundle,
       R"({"kind":"env_bundle","title":"Pemla Dev","project":"Pemla Dev","env":"dev","tags":[],"git_repos":[],
           "entries":[{"key":"A","value":"1","secret":true},{"key":"LOG_LEVEL","value":"x","secret":false}]})"},
      {"ssh key", ssh,
       R"({"kind":"ssh_key","title":"deploy","tags":[],"algorithm":"rsa","private_key":"-----BEGIN-----\n-----END-----\n",
           "public_key":"ssh-ed25519 AAAA me","passphrase":null})"},
      {"ssh key with a blank passphrase", sshPass,
       R"({"kind":"ssh_key","title":"deploy","tags":[],"algorithm":"ed25519","private_key":"","public_key":"",
           "passphrase":"  "})"},
      {"note", note, R"({"kind":"secure_note","title":"n","tags":[],"markdown":"  # hi  ","custom_fields":[]})"},
  };
  for (const auto& tc : cases) {
    // ordered_json compares key order too.
    EXPECT_EQ(buildItemPayload(tc.form), ojson::parse(tc.payload)) << tc.name;
  }
}

// ---- the form's starting values -------------------------------------------------------

TEST(ItemPayloadForm, StartsFromTheStoredPayloadOrTheDefaults) {
  const ItemForm blank = itemFormFromPayload(json::object());
  EXPECT_EQ(blank, ItemForm{});
  EXPECT_EQ(blank.kind, "api_secret");

  const json stored = json::parse(R"({
    "kind":"login","title":"T","tags":["a","b"],"username":"u","password":"p",
    "uris":[{"uri":"https://one","match_mode":"host"},{"uri":"https://two","match_mode":"domain"}],
    "totp":{"secret_b32":"S","digits":8.9,"period":60,"algorithm":"SHA512","issuer":"I"},
    "notes":"n","env":"staging","risk_tier":"high",
    "rules":[{"action":"deny"},{"action":"allow"}],"value":"v","env_var":"E","allowed_hosts":["h1","h2"],
    "git_repos":[{"repo_id":"r1"},{"repo_id":"r2"}],"project":"pr",
    "entries":[{"key":"K","value":"V"},{"key":"L","value":"a=b","secret":false}],
    "algorithm":"rsa","public_key":"pub","private_key":"priv","passphrase":"pass","markdown":"md"})");
  const ItemForm f = itemFormFromPayload(stored);
  EXPECT_EQ(f.kind, "login");
  EXPECT_EQ(f.title, "T");
  EXPECT_EQ(f.tags, "a, b");
  EXPECT_EQ(f.username, "u");
  EXPECT_EQ(f.password, "p");
  EXPECT_EQ(f.uri, "https://one");
  EXPECT_EQ(f.totp, "S");
  EXPECT_EQ(f.totpDigits, 8);
  EXPECT_EQ(f.totpPeriod, 60);
  EXPECT_EQ(f.totpAlgorithm, "SHA512");
  EXPECT_EQ(f.totpIssuer, std::optional<QString>("I"));
  EXPECT_EQ(f.totpAccount, std::nullopt);
  EXPECT_EQ(f.notes, "n");
  EXPECT_EQ(f.env, "staging");
  EXPECT_EQ(f.riskTier, "high");
  EXPECT_EQ(f.policyAction, "deny");
  EXPECT_EQ(f.apiValue, "v");
  EXPECT_EQ(f.envVar, "E");
  EXPECT_EQ(f.hosts, "h1, h2");
  EXPECT_EQ(f.repo, "r1");
  EXPECT_EQ(f.project, "pr");
  EXPECT_EQ(f.envEntries, "K=V\nL=a=b");
  EXPECT_EQ(f.sshAlgorithm, "rsa");
  EXPECT_EQ(f.sshPub, "pub");
  EXPECT_EQ(f.sshPriv, "priv");
  EXPECT_EQ(f.sshPass, "pass");
  EXPECT_EQ(f.markdown, "md");

  // Values of an unexpected type read as absent rather than failing.
  const ItemForm odd = itemFormFromPayload(json::parse(
      R"({"kind":"login","title":7,"tags":"x","totp":{"digits":"6","period":null},"passphrase":null,"uris":["bare"]})"));
  EXPECT_EQ(odd.title, "");
  EXPECT_EQ(odd.tags, "");
  EXPECT_EQ(odd.totpDigits, 6);
  EXPECT_EQ(odd.totpPeriod, 30);
  EXPECT_EQ(odd.sshPass, "");
  EXPECT_EQ(odd.uri, "");
}

// ---- edits ----------------------------------------------------------------------------

// Opening a stored item and saving it untouched gives back the stored item:
// nothing the form does not show is lost, nothing is reset to a default.
TEST(ItemPayloadMerge, AnUntouchedEditKeepsEveryStoredKey) {
  const char* stored[] = {
      R"({"kind":"login","title":"L","tags":["t"],"username":"u","password":"p",
          "uris":[{"uri":"https://a","match_mode":"exact"},{"uri":"https://b","match_mode":"regex"}],
          "totp":{"secret_b32":"JBSWY3DP","digits":8,"period":45,"algorithm":"SHA256","issuer":"I","account":"A"},
          "notes":"n"})",
      R"({"kind":"api_secret","title":"Imported","env":"prod","tags":[],"value":"v","env_var":"K",
          "inject_mode":"query","header_name":null,"header_prefix":null,"allowed_hosts":["h"],"risk_tier":"low",
          "expires_at":1900000000,"previous_value":"old","rotation_grace_until":1800000000,
          "history":[{"value":"older","rotated_at":1700000000}],
          "git_repos":[{"repo_id":"r1","branch_env_map":{"main":"prod"},"auto_inject_mode":"env_file"},
                       {"repo_id":"r2","branch_env_map":{},"auto_inject_mode":"proxy_placeholder"}],
          "rules":[{"methods":["*"],"path_prefix":"/v2/","action":"deny","max_ttl_sec":60,
                    "body_constraints":[{"json_path":"$.a","max_number":1}]},
                   {"methods":["GET"],"path_prefix":"/","action":"allow","max_ttl_sec":300,"body_constraints":[]}]})",
      R"({"kind":"api_secret","title":"No rules","env":"dev","tags":[],"value":"v","env_var":"K",
          "inject_mode":"env","header_name":null,"header_prefix":null,"allowed_hosts":[],"risk_tier":"medium",
          "expires_at":null,"previous_value":null,"rotation_grace_until":null,"history":[],"git_repos":[],"rules":[]})",
      R"({"kind":"env_bundle","title":"B","project":"p","env":"staging","tags":[],
          "git_repos":[{"repo_id":"r","branch_env_map":{"dev":"dev"},"auto_inject_mode":"x"}],
          "entries":[{"key":"API_PORT","value":"1","secret":true},{"key":"TOKEN","value":"t","secret":false},
                     {"key":"TOKEN","value":"u","secret":true}]})",
      R"({"kind":"ssh_key","title":"S","tags":[],"algorithm":"ecdsa","private_key":"k","public_key":"pub",
          "passphrase":null})",
      R"({"kind":"secure_note","title":"N","tags":["x"],"markdown":"m",
          "custom_fields":[{"label":"PIN","value":"1234","hidden":true}]})",
      R"({"kind":"passkey","title":"P","tags":["a"],"rp_id":"example.com","rp_name":"Ex","user_handle":"h",
          "user_name":"n","credential_id":"c","private_key_pkcs8":"k","sign_count":3})",
      R"({"kind":"oauth_credential","title":"O","provider":"p","token_url":"https://t","client_id":"c","scopes":["s"],
          "access_token":"a","refresh_token":null,"expires_at":1,"allowed_hosts":[],"risk_tier":"low","git_repos":[],
          "rules":[]})",
  };
  for (const char* text : stored) {
    const json item = json::parse(text);
    EXPECT_EQ(json(mergeItemPayload(item, itemFormFromPayload(item))), item) << text;
  }
}

TEST(ItemPayloadMerge, ChangedFieldsWriteOnlyTheirKeys) {
  struct Case {
    const char* name;
    const char* stored;
    std::function<void(ItemForm&)> edit;
    const char* expected;
  };
  const Case cases[] = {
      {"login: first address and TOTP secret change, the rest stays",
       R"({"kind":"login","title":"L","tags":[],"username":"u","password":"p",
           "uris":[{"uri":"https://a","match_mode":"exact"},{"uri":"https://b","match_mode":"regex"}],
           "totp":{"secret_b32":"OLD","digits":8,"period":45,"algorithm":"SHA256"},"notes":null})",
       [](ItemForm& f) {
         f.title = QStringLiteral("  L2 ");
         f.uri = QStringLiteral(" https://c ");
         f.totp = QStringLiteral("NEW2 NEW3");
         f.notes = QStringLiteral(" now ");
       },
       R"({"kind":"login","title":"L2","tags":[],"username":"u","password":"p",
           "uris":[{"uri":"https://c","match_mode":"exact"},{"uri":"https://b","match_mode":"regex"}],
           "totp":{"secret_b32":"NEW2NEW3","digits":8,"period":45,"algorithm":"SHA256"},"notes":"now"})"},
      {"login: emptied address and TOTP remove the first address and the settings",
       R"({"kind":"login","title":"L","tags":[],"username":"u","password":"p",
           "uris":[{"uri":"https://a","match_mode":"exact"},{"uri":"https://b","match_mode":"regex"}],
           "totp":{"secret_b32":"S","digits":6,"period":30,"algorithm":"SHA1"},"notes":"n"})",
       [](ItemForm& f) {
         f.uri = QStringLiteral("  ");
         f.totp.clear();
         f.notes.clear();
       },
       R"({"kind":"login","title":"L","tags":[],"username":"u","password":"p",
           "uris":[{"uri":"https://b","match_mode":"regex"}],"totp":null,"notes":null})"},
      {"login without addresses gains one in domain mode",
       R"({"kind":"login","title":"L","tags":[],"username":"u","password":"p","uris":[],"totp":null,"notes":null})",
       [](ItemForm& f) { f.uri = QStringLiteral("https://x"); },
       R"({"kind":"login","title":"L","tags":[],"username":"u","password":"p",
           "uris":[{"uri":"https://x","match_mode":"domain"}],"totp":null,"notes":null})"},
      {"api secret: the first rule's action and binding's repository change, the rest stays",
       R"({"kind":"api_secret","title":"A","env":"prod","tags":[],"value":"v","env_var":"K","inject_mode":"query",
           "header_name":null,"header_prefix":null,"allowed_hosts":["h"],"risk_tier":"low","expires_at":5,
           "previous_value":"old","rotation_grace_until":6,"history":[],
           "git_repos":[{"repo_id":"r1","branch_env_map":{"main":"prod"},"auto_inject_mode":"m"}],
           "rules":[{"methods":["*"],"path_prefix":"/v2/","action":"allow","max_ttl_sec":60,"body_constraints":[]},
                    {"methods":["GET"],"path_prefix":"/","action":"deny","max_ttl_sec":5,"body_constraints":[]}]})",
       [](ItemForm& f) {
         f.policyAction = QStringLiteral("require_approval");
         f.repo = QStringLiteral("r9");
         f.hosts = QStringLiteral("a, b");
         f.envVar.clear();
         f.title = QStringLiteral("new name");
       },
       R"({"kind":"api_secret","title":"new name","env":"prod","tags":[],"value":"v","env_var":"NEW_NAME",
           "inject_mode":"query","header_name":null,"header_prefix":null,"allowed_hosts":["a","b"],"risk_tier":"low",
           "expires_at":5,"previous_value":"old","rotation_grace_until":6,"history":[],
           "git_repos":[{"repo_id":"r9","branch_env_map":{"main":"prod"},"auto_inject_mode":"m"}],
           "rules":[{"methods":["*"],"path_prefix":"/v2/","action":"require_approval","max_ttl_sec":60,
                     "body_constraints":[]},
                    {"methods":["GET"],"path_prefix":"/","action":"deny","max_ttl_sec":5,"body_constraints":[]}]})"},
      {"api secret without rules gains the default rule only for a chosen action",
       R"({"kind":"api_secret","title":"A","env":"dev","tags":[],"value":"v","env_var":"K","inject_mode":"env",
           "header_name":null,"header_prefix":null,"allowed_hosts":[],"risk_tier":"medium","git_repos":[],"rules":[]})",
       [](ItemForm& f) { f.policyAction = QStringLiteral("deny"); },
       R"({"kind":"api_secret","title":"A","env":"dev","tags":[],"value":"v","env_var":"K","inject_mode":"env",
           "header_name":null,"header_prefix":null,"allowed_hosts":[],"risk_tier":"medium","git_repos":[],
           "rules":[{"methods":["GET","HEAD","POST"],"path_prefix":"/","action":"deny","max_ttl_sec":300,
                     "body_constraints":[]}]})"},
      {"bundle: edited lines keep their keys' stored flags, new keys derive theirs",
       R"({"kind":"env_bundle","title":"B","project":"p","env":"dev","tags":[],"git_repos":[],
           "entries":[{"key":"API_PORT","value":"1","secret":true},{"key":"TOKEN","value":"t","secret":false},
                      {"key":"TOKEN","value":"u"}]})",
       [](ItemForm& f) {
         f.envEntries = QStringLiteral("TOKEN=t2\nTOKEN=u2\nTOKEN=v2\nAPI_PORT=2\nNEW=x\nLOG_LEVEL=y");
       },
       R"({"kind":"env_bundle","title":"B","project":"p","env":"dev","tags":[],"git_repos":[],
           "entries":[{"key":"TOKEN","value":"t2","secret":false},{"key":"TOKEN","value":"u2","secret":true},
                      {"key":"TOKEN","value":"v2","secret":true},{"key":"API_PORT","value":"2","secret":true},
                      {"key":"NEW","value":"x","secret":true},{"key":"LOG_LEVEL","value":"y","secret":false}]})"},
      {"note keeps its custom fields",
       R"({"kind":"secure_note","title":"N","tags":[],"markdown":"m","custom_fields":[{"label":"a","value":"b","hidden":false}]})",
       [](ItemForm& f) {
         f.markdown = QStringLiteral("new");
         f.tags = QStringLiteral("x, y");
       },
       R"({"kind":"secure_note","title":"N","tags":["x","y"],"markdown":"new",
           "custom_fields":[{"label":"a","value":"b","hidden":false}]})"},
      {"passkey: title and tags only",
       R"({"kind":"passkey","title":"P","tags":[],"rp_id":"r","rp_name":"n","user_handle":"h","user_name":"u",
           "credential_id":"c","private_key_pkcs8":"k","sign_count":1})",
       [](ItemForm& f) {
         f.title = QStringLiteral("P2");
         f.tags = QStringLiteral("a");
         f.username = QStringLiteral("ignored");
       },
       R"({"kind":"passkey","title":"P2","tags":["a"],"rp_id":"r","rp_name":"n","user_handle":"h","user_name":"u",
           "credential_id":"c","private_key_pkcs8":"k","sign_count":1})"},
      {"oauth credential: title only (it has no tags)",
       R"({"kind":"oauth_credential","title":"O","provider":"p","token_url":"t","client_id":"c","access_token":"a",
           "expires_at":1,"risk_tier":"low"})",
       [](ItemForm& f) {
         f.title = QStringLiteral("O2");
         f.tags = QStringLiteral("a");
       },
       R"({"kind":"oauth_credential","title":"O2","provider":"p","token_url":"t","client_id":"c","access_token":"a",
           "expires_at":1,"risk_tier":"low"})"},
  };
  for (const auto& tc : cases) {
    const json stored = json::parse(tc.stored);
    ItemForm form = itemFormFromPayload(stored);
    tc.edit(form);
    EXPECT_EQ(json(mergeItemPayload(stored, form)), json::parse(tc.expected)) << tc.name;
  }
}

// ---- authenticator entries ----------------------------------------------------------------

TEST(ItemPayloadTotp, EntriesSetTheSettingsAndAScanFillsOnlyBlankFields) {
  const json entry = json::parse(
      R"({"title":"GitHub:me","issuer":"GitHub","account":"me@x","secret_b32":"JBSWY3DP","digits":8,"period":60,
          "algorithm":"SHA256"})");

  ItemForm blank = formOf("login", "  ");
  applyScannedTotpEntry(blank, entry);
  EXPECT_EQ(blank.totp, "JBSWY3DP");
  EXPECT_EQ(blank.totpDigits, 8);
  EXPECT_EQ(blank.totpPeriod, 60);
  EXPECT_EQ(blank.totpAlgorithm, "SHA256");
  EXPECT_EQ(blank.totpIssuer, std::optional<QString>("GitHub"));
  EXPECT_EQ(blank.totpAccount, std::optional<QString>("me@x"));
  EXPECT_EQ(blank.title, "GitHub:me");
  EXPECT_EQ(blank.username, "me@x");

  ItemForm typed = formOf("login", "Mine");
  typed.username = QStringLiteral("typed");
  applyScannedTotpEntry(typed, entry);
  EXPECT_EQ(typed.title, "Mine");
  EXPECT_EQ(typed.username, "typed");

  // A bare entry resets what an earlier one set.
  ItemForm again = typed;
  applyTotpEntry(again, json{{"secret_b32", "KRSXG5A"}});
  EXPECT_EQ(again.totpDigits, 6);
  EXPECT_EQ(again.totpPeriod, 30);
  EXPECT_EQ(again.totpAlgorithm, "SHA1");
  EXPECT_EQ(again.totpIssuer, std::nullopt);
  EXPECT_EQ(again.totpAccount, std::nullopt);
}

}  // namespace
}  // namespace gorv::app
