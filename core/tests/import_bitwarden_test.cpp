// The Bitwarden import proper: exports of every form into vault payloads and
// the summary counts, and the preview's early answer.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "import/bitwarden/bitwarden.h"
#include "support/bitwarden_fixtures.h"

namespace bw = gorv::import::bitwarden;
using namespace gorv::records;
using gorv::testing::bitwarden_data;
using gorv::testing::bitwarden_protected_fixtures;
using gorv::testing::seal_text_for_case;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

const std::vector<std::string> kBw = {"bitwarden"};

TotpConfig totp(std::string secret, std::optional<std::string> issuer, std::optional<std::string> account) {
  TotpConfig c;
  c.secret_b32 = std::move(secret);
  c.issuer = std::move(issuer);
  c.account = std::move(account);
  return c;
}

// What plain_export.json must become, item by item.
std::vector<ItemPayload> expected_fixture_items() {
  std::vector<ItemPayload> items;
  items.emplace_back(LoginPayload{
      "GitHub",
      {"Work", "favorite", "bitwarden"},
      "octo",
      " p@ss word ",
      {{"https://github.com/login", UriMatchMode::Domain},
       {"github.com", UriMatchMode::Host},
       {"https://gist.github.com", UriMatchMode::Exact},
       {"^https://.*\\.github\\.io", UriMatchMode::Regex},
       {"https://x.test", UriMatchMode::Domain},
       {"https://y.test", UriMatchMode::Domain},
       {"https://z.test", UriMatchMode::Domain}},
      totp("JBSWY3DPEHPK3PXP", "GitHub", "octo"),
      "main account\nrecovery: abc-123\nregion:  eu ",
  });
  items.emplace_back(LoginPayload{"Bare TOTP", kBw, "u", "p", {}, totp("JBSWY3DPEHPK3PXP", "Bare TOTP", std::nullopt),
                                  std::nullopt});
  items.emplace_back(LoginPayload{"Bad TOTP", {"favorite", "bitwarden"}, "", "", {}, std::nullopt, std::nullopt});
  items.emplace_back(
      LoginPayload{"未命名条目", {"favorite", "favorite", "bitwarden"}, "", "", {}, std::nullopt, std::nullopt});
  items.emplace_back(SecureNotePayload{"Server notes", kBw, "# Runbook\nreboot weekly", {}});
  items.emplace_back(SecureNotePayload{"Wifi", kBw, "# Wifi", {{"ssid", "home", false}, {"psk", "s3cret", true}}});
  items.emplace_back(SecureNotePayload{"Visa",
                                       {"bitwarden", "card"},
                                       "",
                                       {{"pin", "0000", true},
                                        {"brand", "Visa", false},
                                        {"cardholderName", "Ada", false},
                                        {"code", "123", true},
                                        {"expMonth", "12", false},
                                        {"number", "4111111111111111", true}}});
  items.emplace_back(SecureNotePayload{"Passport",
                                       {"bitwarden", "identity"},
                                       "",
                                       {{"SSN", "upper", false},
                                        {"email", "ada@example.com", false},
                                        {"firstName", "Ada", false},
                                        {"lastName", "Lovelace", false},
                                        {"passportNumber", "X123", true},
                                        {"ssn", "078-05-1120", true}}});
  items.emplace_back(SshKeyPayload{"deploy key", kBw, "ed25519",
                                   "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH "
                                   "PRIVATE KEY-----",
                                   "ssh-ed25519 AAAAC3Nza deploy", std::nullopt});
  items.emplace_back(SshKeyPayload{"old rsa", kBw, "rsa",
                                   "-----BEGIN RSA PRIVATE KEY-----\nMIIB\n-----END RSA PRIVATE KEY-----",
                                   "ssh-rsa AAAAB3 old", std::nullopt});
  items.emplace_back(SecureNotePayload{"Card without data", {"bitwarden", "card"}, "", {}});
  return items;
}

void expect_same_items(const std::vector<ItemPayload>& got, const std::vector<ItemPayload>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].to_json_value(), want[i].to_json_value()) << "item " << i;
  }
}

bw::BitwardenPreview fixture_preview(std::string format, bool encrypted) {
  return {std::move(format), encrypted, false, 11, 4, 2, 2, 2, 2, 1};
}

TEST(BitwardenImport, PlainJsonExportWithEveryItemType) {
  auto result = bw::parse_bitwarden_items(bitwarden_data("plain_export.json"), "ignored password");
  ASSERT_TRUE(result.has_value()) << result.error();
  expect_same_items(result->items, expected_fixture_items());
  EXPECT_EQ(result->preview, fixture_preview("json", false));
}

TEST(BitwardenImport, PasswordProtectedExportsImportTheInnerFile) {
  const auto& fx = bitwarden_protected_fixtures();
  for (const char* name : {"pbkdf2", "pbkdf2_no_check", "argon2id"}) {
    auto result = bw::parse_bitwarden_items(fx["cases"][name]["export"].dump(), std::string(fx["password"]));
    ASSERT_TRUE(result.has_value()) << name << ": " << result.error();
    expect_same_items(result->items, expected_fixture_items());
    EXPECT_EQ(result->preview, fixture_preview("encrypted_json", true)) << name;
  }
}

TEST(BitwardenImport, RefusalsOfTheWholeExport) {
  const auto& fx = bitwarden_protected_fixtures();
  const std::string protected_export = fx["cases"]["pbkdf2"]["export"].dump();
  nlohmann::json broken_inner = fx["cases"]["pbkdf2"]["export"];
  broken_inner.erase("encKeyValidation_DO_NOT_EDIT");
  broken_inner["data"] = seal_text_for_case("pbkdf2", "{\"items\": [{\"name\": \"no type\"}]}");
  const std::string account_restricted = R"({"encrypted": true, "data": "2.x|y|z", "items": []})";

  struct Case {
    std::string label;
    std::string content;
    std::optional<std::string> password;
    std::string error;
    bool prefix_only = false;
  } cases[] = {
      {"empty", "", std::nullopt, "文件内容为空"},
      {"white space only", " \n\t\u3000\n", "pw", "文件内容为空"},
      {"marked white space is CSV", "\ufeff \n ", std::nullopt, "无效 Bitwarden CSV：缺少 `type` 列"},
      {"marked JSON is CSV", "\ufeff{\"items\": []}", std::nullopt, "无效 Bitwarden CSV：缺少 `type` 列"},
      {"bad JSON", "{\"items\": [{\"name\": \"x\"}]}", std::nullopt, "无效的 Bitwarden JSON: ", true},
      {"account-restricted", account_restricted, std::nullopt, std::string(bw::kAccountRestricted)},
      {"account-restricted with a password", account_restricted, "pw", std::string(bw::kAccountRestricted)},
      {"account-restricted, flag false", R"({"encrypted": true, "passwordProtected": false})", "pw",
       std::string(bw::kAccountRestricted)},
      {"no password", protected_export, std::nullopt, std::string(bw::kNeedsPassword)},
      {"empty password", protected_export, "", std::string(bw::kNeedsPassword)},
      {"wrong password", protected_export, "nope", "Bitwarden 导出密码错误（校验失败）"},
      {"unreadable inner file", broken_inner.dump(), std::string(fx["password"]),
       "解密成功但内部 JSON 解析失败: items[0]: missing field `type`", true},
      {"CSV quote", "type,name\nlogin,\"x", std::nullopt, "CSV 引号未闭合"},
      {"CSV without name", "type,title\nlogin,x", std::nullopt, "无效 Bitwarden CSV：缺少 `name` 列"},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> pw;
    if (c.password) pw = *c.password;
    auto result = bw::parse_bitwarden_items(c.content, pw);
    ASSERT_FALSE(result.has_value()) << c.label;
    if (c.prefix_only) {
      EXPECT_THAT(result.error(), StartsWith(c.error)) << c.label;
    } else {
      EXPECT_EQ(result.error(), c.error) << c.label;
    }
  }
}

TEST(BitwardenImport, ErrorsNeverEchoTheExport) {
  const std::string texts[] = {
      R"({"items": [{"type": 1, "login": {"password": "hunter2-MARKER"}}])",
      R"({"items": [{"type": 1, "login": {"password": "hunter2-MARKER", "totp": 7}}]})",
  };
  for (const auto& text : texts) {
    auto result = bw::parse_bitwarden_items(text, std::nullopt);
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error(), StartsWith("无效的 Bitwarden JSON: "));
    EXPECT_THAT(result.error(), ::testing::Not(HasSubstr("MARKER")));
  }
  nlohmann::json inner_leak = bitwarden_protected_fixtures()["cases"]["pbkdf2"]["export"];
  inner_leak.erase("encKeyValidation_DO_NOT_EDIT");
  inner_leak["data"] = seal_text_for_case("pbkdf2", R"({"items": [{"type": 1, "login": {"password": "hunter2-MARKER")");
  auto result = bw::parse_bitwarden_items(inner_leak.dump(), std::string(bitwarden_protected_fixtures()["password"]));
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), StartsWith(std::string(bw::kInnerJsonPrefix)));
  EXPECT_THAT(result.error(), ::testing::Not(HasSubstr("MARKER")));
}

// One JSON item in, one payload out.
ItemPayload convert_one(const std::string& item_json, const std::string& folders = "[]") {
  auto result =
      bw::parse_bitwarden_items("{\"folders\": " + folders + ", \"items\": [" + item_json + "]}", std::nullopt);
  EXPECT_TRUE(result.has_value()) << item_json;
  EXPECT_EQ(result->items.size(), 1u) << item_json;
  return result->items.empty() ? ItemPayload{} : result->items.front();
}

// The one payload of that kind that a single JSON item converts to.
template <class P>
P convert_as(const std::string& item_json, const std::string& folders = "[]") {
  const ItemPayload item = convert_one(item_json, folders);
  const P* p = item.get_if<P>();
  EXPECT_NE(p, nullptr) << item_json;
  return p != nullptr ? *p : P{};
}

TEST(BitwardenImport, JsonItemDetails) {
  auto login = convert_as<LoginPayload>(R"({"type": 1, "notes": "x", "fields": [
      {"name": "a", "value": "1"}, {"name": "b", "value": "2", "type": 1}]})");
  EXPECT_EQ(login.notes, "x\na: 1\nb: 2");

  login = convert_as<LoginPayload>(R"({"type": 1, "fields": [{"name": "", "value": ""}, {}]})");
  EXPECT_EQ(login.notes, std::nullopt);
  EXPECT_TRUE(login.uris.empty());

  login = convert_as<LoginPayload>(R"({"type": 1, "notes": " \n "})");
  EXPECT_EQ(login.notes, std::nullopt);
  login = convert_as<LoginPayload>(R"({"type": 1, "notes": " keep \n", "fields": [{"value": "v"}]})");
  EXPECT_EQ(login.notes, " keep \n\n: v");  // untrimmed, and an unnamed field keeps its value

  auto note = convert_as<SecureNotePayload>(R"({"type": 2, "name": "N", "notes": "  "})");
  EXPECT_EQ(note.markdown, "  ");
  note = convert_as<SecureNotePayload>(R"({"type": 2, "name": "N", "fields": [{"name": " l ", "type": 2}]})");
  EXPECT_EQ(note.markdown, "# N");
  EXPECT_EQ(note.custom_fields, (std::vector<CustomField>{{"l", "", false}}));

  auto card = convert_as<SecureNotePayload>(R"({"type": 3, "notes": "n", "card": {"number": "4", "brand": "b", "expYear": 2030}})");
  EXPECT_EQ(card.markdown, "n");
  EXPECT_EQ(card.custom_fields, (std::vector<CustomField>{{"brand", "b", false}, {"number", "4", true}}));
  // A card member with the name of an identity's secret is plain, and the other way round.
  card = convert_as<SecureNotePayload>(R"({"type": 3, "card": {"ssn": "1"}})");
  EXPECT_EQ(card.custom_fields, (std::vector<CustomField>{{"ssn", "1", false}}));
  card = convert_as<SecureNotePayload>(R"({"type": 4, "identity": {"code": "1", "licenseNumber": "L"}})");
  EXPECT_EQ(card.custom_fields, (std::vector<CustomField>{{"code", "1", false}, {"licenseNumber", "L", true}}));

  auto ssh = convert_as<SshKeyPayload>(R"({"type": 5, "sshKey": {"privateKey": "AAAARSAzzz"}})");
  EXPECT_EQ(ssh.algorithm, "rsa");
  EXPECT_EQ(ssh.public_key, "");
  ssh = convert_as<SshKeyPayload>(R"({"type": 5, "sshKey": {"privateKey": "rsa lower case"}})");
  EXPECT_EQ(ssh.algorithm, "ed25519");
  ssh = convert_as<SshKeyPayload>(R"({"type": 5})");
  EXPECT_EQ(ssh.algorithm, "ed25519");
  EXPECT_EQ(ssh.title, "未命名条目");

  // Folder ids match exactly; a later folder with the same id wins.
  const auto tags_of = [](const ItemPayload& p) { return *p.tags(); };
  EXPECT_EQ(tags_of(convert_one(R"({"type": 2, "folderId": "F"})", R"([{"id": "f", "name": "lower"}])")), kBw);
  EXPECT_EQ(tags_of(convert_one(R"({"type": 2, "folderId": "f"})",
                                R"([{"id": "f", "name": "old"}, {"id": "f", "name": " new "}])")),
            (std::vector<std::string>{"new", "bitwarden"}));
  EXPECT_EQ(tags_of(convert_one(R"({"type": 2, "folderId": "f"})", R"([{"id": "f", "name": "bitwarden"}])")),
            (std::vector<std::string>{"bitwarden", "bitwarden"}));
}

TEST(BitwardenImport, SkippedTypesLeaveNoGap) {
  auto result = bw::parse_bitwarden_items(
      R"({"items": [{"type": 0, "name": "a"}, {"type": 2, "name": "b"}, {"type": 6, "name": "c"},
                    {"type": 255}, {"type": 1, "name": "d"}]})",
      std::nullopt);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->items.size(), 2u);
  EXPECT_EQ(result->items[0].title(), "b");
  EXPECT_EQ(result->items[1].title(), "d");
  EXPECT_EQ(result->preview, (bw::BitwardenPreview{"json", false, false, 2, 1, 0, 1, 0, 0, 0}));

  auto empty = bw::parse_bitwarden_items("{}", std::nullopt);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->items.empty());
  EXPECT_EQ(empty->preview, (bw::BitwardenPreview{"json", false, false, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(BitwardenImport, CsvExport) {
  const std::string csv =
      "\ufeffFolder,Favorite,Type,Name,Notes,Fields,Reprompt,Login_Uri,Login_Username,Login_Password,Login_Totp\r\n"
      "Work,1,login,GitHub,note text,extra: 1,0,\"https://a.test, ,https://b.test,\",octo,  pw  ,"
      "otpauth://totp/X:y?secret=JBSWY3DPEHPK3PXP\r\n"
      ",true,note,Memo,hello,,0,,,,\r\n"
      ",,CaRd,Visa,,number: 4111,0,,,,\r\n"
      ",,,,,,,,,,\r\n"
      "\r\n"
      ",,sshKey,Key row,,,0,,,,not a secret!\r\n"
      ",,,Only name\r\n"
      ",, , \r\n";
  auto result = bw::parse_bitwarden_items(csv, "ignored");
  ASSERT_TRUE(result.has_value()) << result.error();
  std::vector<ItemPayload> want;
  want.emplace_back(LoginPayload{"GitHub",
                                 {"Work", "favorite", "bitwarden"},
                                 "octo",
                                 "pw",
                                 {{"https://a.test", UriMatchMode::Domain}, {"https://b.test", UriMatchMode::Domain}},
                                 totp("JBSWY3DPEHPK3PXP", "X", "y"),
                                 "note text\n\nextra: 1"});
  want.emplace_back(SecureNotePayload{"Memo", kBw, "hello", {}});
  want.emplace_back(SecureNotePayload{"Visa", kBw, "number: 4111", {}});
  want.emplace_back(LoginPayload{"Key row", kBw, "", "", {}, std::nullopt, std::nullopt});
  want.emplace_back(LoginPayload{"Only name", kBw, "", "", {}, std::nullopt, std::nullopt});
  expect_same_items(result->items, want);
  EXPECT_EQ(result->preview, (bw::BitwardenPreview{"csv", false, false, 5, 3, 1, 2, 0, 0, 0}));

  // A bare secret takes the row's title as issuer; an untitled row gets the default title.
  auto bare = bw::parse_bitwarden_items("type,name,login_totp\n,,JBSWY3DPEHPK3PXP", std::nullopt);
  ASSERT_TRUE(bare.has_value());
  const auto* login = bare->items.at(0).get_if<LoginPayload>();
  EXPECT_EQ(login->title, "未命名条目");
  EXPECT_EQ(login->totp, totp("JBSWY3DPEHPK3PXP", "未命名条目", std::nullopt));
  EXPECT_EQ(bare->preview.totp_count, 1u);
}

TEST(BitwardenPreview, EarlyAnswerAndFullRun) {
  const auto& fx = bitwarden_protected_fixtures();
  const std::string password = fx["password"];
  struct Case {
    std::string label;
    std::string content;
    std::optional<std::string> password;
    bw::BitwardenPreview want;
  } cases[] = {
      // No salt at all: answering without a derivation is the only way to succeed.
      {"protected, no password", R"({"encrypted": true, "passwordProtected": true})", std::nullopt,
       {"encrypted_json", true, true, 0, 0, 0, 0, 0, 0, 0}},
      {"protected, empty password", R"({"encrypted": true, "passwordProtected": true})", "",
       {"encrypted_json", true, true, 0, 0, 0, 0, 0, 0, 0}},
      {"account-restricted, no password", R"({"encrypted": true})", std::nullopt,
       {"account_encrypted_json", true, false, 0, 0, 0, 0, 0, 0, 0}},
      {"protected, right password", fx["cases"]["argon2id"]["export"].dump(), password,
       fixture_preview("encrypted_json", true)},
      {"plain", bitwarden_data("plain_export.json"), std::nullopt, fixture_preview("json", false)},
      {"csv", "type,name\nlogin,a\nnote,b\ncard,c", "pw", {"csv", false, false, 3, 1, 0, 2, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> pw;
    if (c.password) pw = *c.password;
    auto preview = bw::preview_bitwarden(c.content, pw);
    ASSERT_TRUE(preview.has_value()) << c.label << ": " << preview.error();
    EXPECT_EQ(*preview, c.want) << c.label;
  }

  struct Refusal {
    std::string label;
    std::string content;
    std::optional<std::string> password;
    std::string error;
  } refusals[] = {
      {"empty", "  ", std::nullopt, "文件内容为空"},
      {"account-restricted with a password", R"({"encrypted": true})", "pw", std::string(bw::kAccountRestricted)},
      {"wrong password", fx["cases"]["pbkdf2_no_check"]["export"].dump(), "nope", "Bitwarden 导出密码错误或密文损坏"},
      {"unreadable before the flags", R"({"encrypted": true, "passwordProtected": null})", std::nullopt,
       "无效的 Bitwarden JSON: passwordProtected: invalid type: null, expected a boolean at line 1 column 42"},
      {"csv", "name\nx", std::nullopt, "无效 Bitwarden CSV：缺少 `type` 列"},
  };
  for (const auto& r : refusals) {
    std::optional<std::string_view> pw;
    if (r.password) pw = *r.password;
    auto preview = bw::preview_bitwarden(r.content, pw);
    ASSERT_FALSE(preview.has_value()) << r.label;
    EXPECT_EQ(preview.error(), r.error) << r.label;
  }
}

}  // namespace
