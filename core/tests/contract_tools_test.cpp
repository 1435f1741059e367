// The audit and tool commands through gorv_call, as the app sends them.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "common/base64.h"
#include "crypto/secret_key.h"
#include "ffi/password_gen.h"
#include "records/records.h"
#include "store/vault_store.h"
#include "support/ffi_client.h"
#include "support/qr_images.h"

using gorv::testing::FfiSession;
using gorv::testing::TempDir;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Checks password generation, QR decoding, policy simulation and the audit log by sending commands
// and comparing the JSON replies. One fixture opens a file without an account and covers defaults,
// argument checks and what works while locked. The other first fills a vault through the store
// itself, closes it, then reaches the same file through the C interface and unlocks it. Policy
// calls write audit rows as they answer, so the audit tests use them to produce entries, and their
// order and number decide the expected rows.
constexpr const char* kEmail = "dev@example.com";
constexpr const char* kMaster = "correct horse battery staple 42";

// The code is 240 pixels wide and starts at 30 on a 300 pixel canvas, which leaves a white border
// of 30 on each side for the detector.
std::string png_b64(const std::string& text) {
  auto canvas = gorv::testing::Canvas::white(300, 300);
  gorv::testing::draw_qr(canvas, text, 30, 30, 240);
  return gorv::common::b64_encode(gorv::testing::encode_png(canvas));
}

std::string write_png(const TempDir& dir, const std::string& name, const std::string& text) {
  auto canvas = gorv::testing::Canvas::white(300, 300);
  gorv::testing::draw_qr(canvas, text, 30, 30, 240);
  const auto bytes = gorv::testing::encode_png(canvas);
  const auto path = (dir.path() / name).string();
  // Binary mode keeps the image bytes unchanged, and the unnamed stream is closed before the path
  // is returned.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

class ToolsLocked : public ::testing::Test {
 protected:
  // Must precede session, whose path is taken from dir during initialisation.
  TempDir dir;
  FfiSession session{gorv::testing::ffi_api(), (dir.path() / "holdmere.db").string()};
};

}  // namespace

TEST_F(ToolsLocked, GeneratePasswordLengthAndSymbols) {
  struct Case { json args; std::size_t length; };
  // Whole non-negative numbers are clamped to 8 through 64: 4 becomes 8, 100 becomes 64, and the
  // largest 64-bit value also becomes 64 without wrapping. Anything else gives the default 20, so
  // -9 is not raised to 8 and 12.0 is not read as 12.
  const Case cases[] = {
      {json::object(), 20},
      {{{"length", 4}}, 8},
      {{{"length", 100}}, 64},
      {{{"length", 33}}, 33},
      {{{"length", 2.5}}, 20},
      {{{"length", "12"}}, 20},
      {{{"length", -9}}, 20},
      {{{"length", 12.0}}, 20},
      {{{"length", 18446744073709551615u}}, 64},
  };
  for (const auto& c : cases) {
    const json data = session.ok("generate_password", c.args);
    ASSERT_TRUE(data.is_object()) << c.args.dump();
    EXPECT_EQ(data.at("password").get<std::string>().size(), c.length) << c.args.dump();
    EXPECT_TRUE(data.at("draft_id").is_null()) << c.args.dump();
  }
  // Symbols default on; only JSON false turns them off.
  auto has_symbol = [](const std::string& pw) { return pw.find_first_of(gorv::ffi::kPasswordSymbols) != std::string::npos; };
  // A single draw suffices only if every password made with symbols on holds at least one of them,
  // which this line thereby expects.
  EXPECT_TRUE(has_symbol(session.ok("generate_password", {{"symbols", "no"}})["password"].get<std::string>()));
  // One password could lack symbols by chance, so the absence is tested on twenty.
  for (int i = 0; i < 20; ++i)
    EXPECT_FALSE(has_symbol(session.ok("generate_password", {{"symbols", false}})["password"].get<std::string>()));
}

TEST_F(ToolsLocked, GeneratePasswordSavesNoDraftWhileLocked) {
  // The draft cannot be stored while locked, but the password is still returned and the call
  // succeeds with a null draft_id.
  const json data = session.ok("generate_password", {{"save_draft", true}});
  EXPECT_EQ(data.at("password").get<std::string>().size(), 20u);
  EXPECT_TRUE(data.at("draft_id").is_null());
  EXPECT_EQ(session.error("list_generator_drafts"), "vault is locked");
}

TEST_F(ToolsLocked, AuditAndInspectionWorkWithoutAnAccount) {
  // An empty log counts as a valid chain of length 0, not as an error.
  EXPECT_EQ(session.ok("list_audit"), json({{"entries", json::array()}}));
  EXPECT_EQ(session.ok("verify_audit"), json({{"valid", true}, {"count", 0}}));
  EXPECT_EQ(session.ok("inspect_raw_blobs", {{"limit", 5}}), json({{"blobs", json::array()}}));
}

TEST_F(ToolsLocked, DecodeQrImageChoosesItsSource) {
  // Holds PNG data under a .jpg name, so decoding must go by the content. The two sources contain
  // different texts, and the reply therefore shows which one was read.
  const std::string from_file = write_png(dir, "shot.jpg", "otpauth://totp/A?secret=JBFHX9CSUMMI2IFV");
  const std::string b64 = png_b64("holdmeresync://pair#key");

  // With both sources usable, the path wins.
  EXPECT_EQ(session.ok("decode_qr_image", {{"path", from_file}, {"image_b64", b64}}),
            json({{"codes", {"otpauth://totp/A?secret=JBFHX9CSUMMI2IFV"}}}));
  // A blank path counts as not given, and white space around the Base64 text is dropped.
  EXPECT_EQ(session.ok("decode_qr_image", {{"path", "   "}, {"image_b64", "\n " + b64 + " \t"}}),
            json({{"codes", {"holdmeresync://pair#key"}}}));
  // A path of the wrong type is passed over and not reported.
  EXPECT_EQ(session.ok("decode_qr_image", {{"path", 7}, {"image_b64", b64}}),
            json({{"codes", {"holdmeresync://pair#key"}}}));

  // The last row matters most: once a path with text in it is given, a failed read is final, even
  // with a good image_b64 beside it.
  struct Case { json args; std::string error; };
  const Case cases[] = {
      {json::object(), "请提供图片路径 path 或 Base64 数据 image_b64"},
      {nullptr, "请提供图片路径 path 或 Base64 数据 image_b64"},
      {{{"path", ""}, {"image_b64", " "}}, "请提供图片路径 path 或 Base64 数据 image_b64"},
      {{{"image_b64", 42}}, "请提供图片路径 path 或 Base64 数据 image_b64"},
      // The path is used as sent: a blank before it names another file.
      {{{"path", " " + from_file}}, "读取图片文件失败: No such file or directory"},
      {{{"path", (dir.path() / "missing.png").string()}, {"image_b64", b64}},
       "读取图片文件失败: No such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(session.error("decode_qr_image", c.args), c.error) << c.args.dump();

  // In turn: a length that is no multiple of four, a foreign character, an inner line break, stray
  // bits before the padding, too much padding, and a data URL prefix.
  for (const std::string bad : {"abc", "ab$d", "YWJj\nZA==", "YR==", "YQ===", "data:image/png;base64,iVBO"}) {
    EXPECT_THAT(session.error("decode_qr_image", {{"image_b64", bad}}), StartsWith("图片 Base64 无效: ")) << bad;
  }
  // Valid Base64 whose content is no accepted picture format, so the failure moves on from the
  // Base64 step to the image decoder.
  EXPECT_THAT(session.error("decode_qr_image", {{"image_b64", gorv::common::b64_encode(gorv::testing::tiny_gif())}}),
              StartsWith("无法解码图片格式: "));
  // The picture does hold a code, but its text is blank, and that is answered like a picture
  // without one.
  EXPECT_EQ(session.error("decode_qr_image", {{"image_b64", png_b64(" \n ")}}), "未在图片中识别到有效二维码");
}

TEST_F(ToolsLocked, TestPolicyReadsItsArgumentsInOrder) {
  struct Case { json args; std::string error; };
  // The rows complete the arguments from top to bottom. A number or null in place of a string
  // counts as missing, and the lock is reported once all three strings are there.
  const Case cases[] = {
      {json::object(), "missing string argument `item_id`"},
      {{{"item_id", 5}, {"method", "GET"}, {"target_host", "h"}}, "missing string argument `item_id`"},
      {{{"item_id", "x"}, {"target_host", "h"}}, "missing string argument `method`"},
      {{{"item_id", "x"}, {"method", "GET"}, {"target_host", nullptr}}, "missing string argument `target_host`"},
      {{{"item_id", "x"}, {"method", "GET"}, {"target_host", "h"}}, "vault is locked"},
  };
  for (const auto& c : cases) EXPECT_EQ(session.error("test_policy", c.args), c.error) << c.args.dump();
}
// ---------------------------------------------------------------- with an account

namespace {

// Makes the vault with the store itself (items of every kind the policy
// check cares about), then opens it through the C interface and unlocks it.
class ToolsUnlocked : public ::testing::Test {
 protected:
  // Runs before each test, so every test starts from its own file and may count audit rows from a
  // known state.
  void SetUp() override {
    db_path = (dir.path() / "holdmere.db").string();
    {
      // The inner block ends the store's lifetime before the session opens the same file.
      auto store = gorv::store::VaultStore::open(db_path);
      ASSERT_TRUE(store.has_value()) << store.error().to_string();
      auto account = store->init_account(kEmail, kMaster, "Test", "linux");
      ASSERT_TRUE(account.has_value()) << account.error().to_string();
      // Kept as formatted text because the unlock command below needs it along with the password.
      secret_key = account->secret_key.to_formatted_string();
      auto vault = store->default_personal_vault_id();
      ASSERT_TRUE(vault.has_value());

      using gorv::records::PolicyAction;
      using gorv::records::PolicyRule;
      gorv::records::ApiSecretPayload api;
      api.title = "OpenAI";
      api.value = "sk-test";
      api.env_var = "OPENAI_API_KEY";
      // Written with a scheme, while the policy calls name the bare host; the two must still
      // match.
      api.allowed_hosts = {"https://api.openai.com"};
      // One rule for each outcome: plain allow, approval with a lifetime of 900 seconds, allow on
      // condition that bytes is at most 1024, and deny for every method. The paths act as
      // prefixes, so /v1/models also covers /v1/models/gpt.
      api.rules = {
          PolicyRule{{"GET"}, "/v1/models", PolicyAction::Allow, 0, {}},
          PolicyRule{{"POST"}, "/v1/chat", PolicyAction::RequireApproval, 900, {}},
          PolicyRule{{"POST"}, "/v1/files", PolicyAction::Allow, 0, {gorv::records::BodyConstraint{"$.bytes", 1024.0, {}, {}, {}}}},
          PolicyRule{{"*"}, "/v1/admin", PolicyAction::Deny, 0, {}},
      };
      // Left without hosts and rules on purpose, to see an empty policy evaluated.
      gorv::records::OAuthCredentialPayload oauth;
      oauth.title = "Empty";
      oauth.token_url = "https://auth.example.com/token";
      gorv::records::LoginPayload login;
      login.title = "Mail";
      login.username = "me";
      login.password = "pw";

      // Runs parallel to payloads: entry i receives the id of payload i, so both lists must keep
      // the same order.
      std::string* ids[] = {&api_id, &oauth_id, &login_id};
      gorv::records::ItemPayload payloads[] = {api, oauth, login};
      for (int i = 0; i < 3; ++i) {
        auto id = store->put_item(*vault, std::nullopt, std::move(payloads[i]));
        ASSERT_TRUE(id.has_value()) << id.error().to_string();
        *ids[i] = *id;
      }
    }
    // Held by pointer because the session can be opened only after the file has been filled.
    session = std::make_unique<FfiSession>(gorv::testing::ffi_api(), db_path);
    session->ok("unlock", {{"master_password", kMaster}, {"secret_key", secret_key}});
  }

  // Goes through ok even for refusals: a denied request is a successful reply whose decision says
  // deny. Keys in extra replace those of the same name.
  json policy(const std::string& item, const std::string& method, const std::string& host, json extra = json::object()) {
    json args = {{"item_id", item}, {"method", method}, {"target_host", host}};
    args.update(extra);
    return session->ok("test_policy", args);
  }

  // Audit rows written since the vault was made (the account's own row is first).
  std::vector<json> audit_after_setup() {
    auto entries = session->ok("list_audit", {{"limit", 1000}})["entries"];
    // The log is listed newest first, so it is reversed to let rows[0] be the first call of the
    // test.
    std::vector<json> rows(entries.rbegin(), entries.rend());
    // Needs at least baseline_rows entries, which the account's row from SetUp provides.
    rows.erase(rows.begin(), rows.begin() + baseline_rows);
    return rows;
  }

  TempDir dir;
  std::string db_path, secret_key, api_id, oauth_id, login_id;
  std::unique_ptr<FfiSession> session;
  // Storing the three items and unlocking add no rows; otherwise the offset and the total of 5
  // checked below would be off.
  std::size_t baseline_rows = 1;
};

}  // namespace

TEST_F(ToolsUnlocked, TestPolicyRepliesAndAuditRows) {
  // A lower-case method and an upper-case host with a port still match the rule and the allowed
  // host.
  EXPECT_EQ(policy(api_id, "get", "API.OPENAI.COM:443", {{"path", "/v1/models/gpt"}}),
            json({{"decision", "allow"}, {"detail", "Allowed by host & rule policy"}}));
  EXPECT_EQ(policy(api_id, "POST", "api.openai.com", {{"path", "/v1/chat/completions"}}),
            json({{"decision", "require_approval"},
                  {"max_ttl_sec", 900},
                  {"detail", "Requires biometric approval (suggested TTL 900s)"}}));
  // The port and the path are cut off before the host is compared, as the message shows.
  EXPECT_EQ(policy(api_id, "GET", "evil.example.net:8443/x"),
            json({{"decision", "deny"},
                  {"reason", "exfil_blocked"},
                  {"detail", "host `evil.example.net` is not in item allowed_hosts"}}));
  // The method is trimmed and put in capitals for matching. The message names the actual method
  // and the path of the rule, not the star and not the requested path.
  EXPECT_EQ(policy(api_id, " delete ", "api.openai.com", {{"path", "/v1/admin/keys"}}),
            json({{"decision", "deny"}, {"reason", "policy_deny"}, {"detail", "denied by rule DELETE /v1/admin"}}));
  // No path: the root, which no rule covers.
  EXPECT_EQ(policy(api_id, "GET", "api.openai.com"),
            json({{"decision", "deny"}, {"reason", "policy_deny"}, {"detail", "no rule matched GET /"}}));

  const auto rows = audit_after_setup();
  ASSERT_EQ(rows.size(), 4u);  // the approval wrote none
  // The host, method and path are recorded as they were sent, untidied, even though matching used
  // the cleaned forms. The detail is compared as serialised text.
  auto expect_row = [&](const json& row, const char* type, const char* host, const char* method, const char* path,
                        int status, const json& detail) {
    EXPECT_EQ(row["actor"], "policy-sim");
    EXPECT_EQ(row["event_type"], type);
    EXPECT_EQ(row["item_id"], api_id);
    EXPECT_EQ(row["target_host"], host);
    EXPECT_EQ(row["http_method"], method);
    EXPECT_EQ(row["http_path"], path);
    EXPECT_EQ(row["status_code"], status);
    EXPECT_EQ(row["detail_json"], detail.dump());
  };
  expect_row(rows[0], "proxy_allow", "API.OPENAI.COM:443", "get", "/v1/models/gpt", 200, json::object());
  expect_row(rows[1], "exfil_blocked", "evil.example.net:8443/x", "GET", "/", 403,
             {{"detail", "host `evil.example.net` is not in item allowed_hosts"}});
  expect_row(rows[2], "policy_deny", "api.openai.com", " delete ", "/v1/admin/keys", 403,
             {{"detail", "denied by rule DELETE /v1/admin"}});
  expect_row(rows[3], "policy_deny", "api.openai.com", "GET", "/", 403, {{"detail", "no rule matched GET /"}});
  // Four simulated calls left a row, and the account's own row makes five.
  EXPECT_EQ(session->ok("verify_audit")["count"], 5);
}

TEST_F(ToolsUnlocked, TestPolicyBodies) {
  const json files = {{"path", "/v1/files"}};
  // Each call works on a fresh copy of files, so no body leaks into the next request.
  auto with = [&](json body) {
    json a = files;
    a["body_json"] = std::move(body);
    return a;
  };
  EXPECT_EQ(policy(api_id, "POST", "api.openai.com", files)["detail"], "request body required by policy constraint");
  // An explicit null counts as no body at all, whereas the string sent next is a body that lacks
  // the field.
  EXPECT_EQ(policy(api_id, "POST", "api.openai.com", with(nullptr))["detail"],
            "request body required by policy constraint");
  EXPECT_EQ(policy(api_id, "POST", "api.openai.com", with("x"))["detail"],
            "missing required constrained field `$.bytes`");
  // The limit is inclusive: 1024 passes and 1024.5 does not.
  EXPECT_EQ(policy(api_id, "POST", "api.openai.com", with({{"bytes", 1024}}))["decision"], "allow");
  EXPECT_EQ(policy(api_id, "POST", "api.openai.com", with({{"bytes", 1024.5}}))["detail"],
            "field `$.bytes` value 1024.5 exceeds max_number 1024");
}

TEST_F(ToolsUnlocked, TestPolicyNeedsAnItemWithRules) {
  // A login has no policy to evaluate, so this is an error, unlike the credential below, whose
  // empty policy still yields a decision.
  EXPECT_EQ(session->error("test_policy", {{"item_id", login_id}, {"method", "GET"}, {"target_host", "h"}}),
            "selected item has no API policy rules");
  EXPECT_EQ(session->error("test_policy", {{"item_id", "nope"}, {"method", "GET"}, {"target_host", "h"}}),
            "item or vault not found: nope");
  // An OAuth credential without hosts or rules is evaluated, and refused at the host.
  EXPECT_EQ(policy(oauth_id, "GET", "auth.example.com"),
            json({{"decision", "deny"},
                  {"reason", "exfil_blocked"},
                  {"detail", "host `auth.example.com` is not in item allowed_hosts"}}));
}

TEST_F(ToolsUnlocked, GeneratorDrafts) {
  const json first = session->ok("generate_password", {{"save_draft", true}, {"length", 12}});
  ASSERT_TRUE(first["draft_id"].is_string()) << first.dump();
  const json second = session->ok("generate_password", {{"save_draft", true}, {"domain", "github.com"}, {"device", "Mac"}});
  ASSERT_TRUE(second["draft_id"].is_string());
  // Only JSON true saves.
  EXPECT_TRUE(session->ok("generate_password", {{"save_draft", "true"}})["draft_id"].is_null());
  EXPECT_TRUE(session->ok("generate_password", {{"save_draft", 1}})["draft_id"].is_null());

  const json drafts = session->ok("list_generator_drafts")["drafts"];
  // Two and not four: the calls with "true" and 1 returned a password and stored nothing.
  ASSERT_EQ(drafts.size(), 2u);
  // Looked up by id, so the test does not depend on the order of the list.
  std::map<std::string, json> by_id;
  for (const auto& d : drafts) by_id[d["draft_id"].get<std::string>()] = d;
  const json& a = by_id[first["draft_id"].get<std::string>()];
  EXPECT_EQ(a["generated_password"], first["password"]);
  // The first call named neither a domain nor a device, so these are the defaults.
  EXPECT_EQ(a["domain"], "manual");
  EXPECT_EQ(a["source_device"], "GorvApp");
  const json& b = by_id[second["draft_id"].get<std::string>()];
  EXPECT_EQ(b["generated_password"], second["password"]);
  EXPECT_EQ(b["domain"], "github.com");
  EXPECT_EQ(b["source_device"], "Mac");
  // 0 is a real limit that yields an empty list; it does not stand for the default.
  EXPECT_EQ(session->ok("list_generator_drafts", {{"limit", 0}})["drafts"], json::array());
  EXPECT_EQ(session->ok("list_generator_drafts", {{"limit", 1}})["drafts"].size(), 1u);
}

TEST_F(ToolsUnlocked, ListsAndInspection) {
  const json blobs = session->ok("inspect_raw_blobs")["blobs"];
  // One blob for each of the three items stored in SetUp.
  ASSERT_EQ(blobs.size(), 3u);
  for (const auto& b : blobs) {
    // 48 hex digits stand for 24 bytes.
    EXPECT_EQ(b["nonce_hex"].get<std::string>().size(), 48u);
    EXPECT_EQ(b["ciphertext_prefix_hex"].get<std::string>().size(), 48u);
    EXPECT_GT(b["ciphertext_bytes"].get<int>(), 16);
  }
  EXPECT_EQ(session->ok("inspect_raw_blobs", {{"limit", 1}})["blobs"].size(), 1u);
  EXPECT_EQ(session->ok("inspect_raw_blobs", {{"limit", -1}})["blobs"].size(), 3u);  // default 20

  // Two refused calls plus the account's row give three entries, enough to tell a limit of 2 from
  // the default.
  policy(api_id, "GET", "elsewhere.net");
  policy(api_id, "GET", "elsewhere.net");
  EXPECT_EQ(session->ok("list_audit", {{"limit", 0}})["entries"], json::array());
  const json two = session->ok("list_audit", {{"limit", 2}})["entries"];
  ASSERT_EQ(two.size(), 2u);
  // The higher sequence number comes first, so a limit keeps the newest entries.
  EXPECT_GT(two[0]["seq"].get<int>(), two[1]["seq"].get<int>());
  EXPECT_EQ(session->ok("list_audit", {{"limit", 2.0}})["entries"].size(), 3u);  // default 100
}

TEST_F(ToolsUnlocked, VerifyAuditReportsABrokenChain) {
  policy(api_id, "GET", "elsewhere.net");
  policy(api_id, "GET", "elsewhere.net");
  EXPECT_EQ(session->ok("verify_audit"), json({{"valid", true}, {"count", 3}}));
  {
    // Tampered with by another program, beside the open handle.
    auto conn = gorv::store::sql::Connection::open(db_path, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(conn.has_value());
    // Row 2 belongs to the first refused call, whose detail was not empty, so this really changes
    // it while the stored chain values stay as they were.
    auto st = conn->prepare("UPDATE audit_log SET detail_json = '{}' WHERE seq = 2");
    ASSERT_TRUE(st.has_value());
    // The update takes effect on this step; preparing it alone changes nothing.
    ASSERT_TRUE(st->step().has_value());
  }
  // A broken chain is answered as an error naming the first bad entry, not as a reply with valid
  // set to false.
  EXPECT_EQ(session->error("verify_audit"), "audit chain integrity violation at seq 2");
}
