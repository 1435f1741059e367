// The item and authenticator listings are written straight from the unlocked
// index; these tests hold them to the bytes the generic path (the records'
// JSON writers, a reply tree, the library's compact dump) gives for the same
// rows, on texts that need escaping or are not ASCII.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "common/secure.h"
#include "ffi/commands.h"
#include "ffi/envelope.h"
#include "import/totp.h"
#include "store/vault_store.h"
#include "store_test_util.h"

using namespace gorv::import;
using namespace gorv::records;
using namespace gorv::store;
using namespace gorv::store::testing;
using gorv::ffi::CommandContext;
using nlohmann::json;

namespace {

// What the generic path answers for `data`: the library's compact dump of
// the envelope, or the envelope's refusal when some text is not UTF-8.
std::string generic_reply(const json& data) {
  try {
    return json{{"data", data}, {"ok", true}}.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const json::type_error&) {
    return R"({"error":"reply is not valid UTF-8","ok":false})";
  }
}

std::string fast_reply(gorv::ffi::CommandResult result) {
  return std::string(gorv::common::view(gorv::ffi::write_reply(std::move(result))));
}

// As gorv_call runs a command: with the handle's buffers lent, the listing
// left in the scratch buffer until the reply is written from it.
std::string lent_reply(VaultStore& store, gorv::ffi::CommandResult (*handler)(CommandContext&, const json&),
                       const json& args) {
  gorv::common::SecureString scratch;
  gorv::common::SecureString out("stale", 5);
  const std::string path = "v.db";
  CommandContext ctx{store, path, &scratch};
  gorv::ffi::write_reply_into(handler(ctx, args), out, &scratch);
  return std::string(gorv::common::view(out));
}

std::optional<std::string_view> text_arg(const json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
  return args[key].get_ref<const std::string&>();
}

json generic_items(const VaultStore& store, const json& args) {
  auto summaries = store.list_summaries(text_arg(args, "query"), text_arg(args, "env"));
  EXPECT_TRUE(summaries);
  const auto kind = text_arg(args, "kind");
  json items = json::array();
  for (const auto& s : *summaries)
    if (!kind || s.kind == *kind) items.push_back(s.to_json_value());
  return json{{"items", std::move(items)}};
}

// The rows as the command's table describes them, one field at a time.
json generic_totp_rows(const VaultStore& store) {
  auto rows = store.list_totp_items();
  EXPECT_TRUE(rows);
  json items = json::array();
  for (const auto& r : *rows) {
    const std::uint64_t period = r.period == 0 ? 1 : r.period;
    auto code = totp::compute_totp_code(r.secret_b32, r.digits, r.period, r.algorithm);
    json row = json::object();
    row["item_id"] = r.item_id;
    row["title"] = r.title;
    row["username"] = r.username;
    row["issuer"] = r.issuer ? json(*r.issuer) : json(nullptr);
    row["account"] = r.account ? json(*r.account) : json(nullptr);
    row["secret_b32"] = r.secret_b32;
    row["digits"] = r.digits;
    row["period"] = period;
    row["algorithm"] = r.algorithm;
    row["tags"] = r.tags;
    row["code"] = code ? code->code : std::string("------");
    row["remaining_sec"] = code ? code->remaining_sec : period;
    items.push_back(std::move(row));
  }
  return json{{"items", std::move(items)}};
}

// Quotes, backslashes, every kind of control character, a DEL, two- to
// four-byte UTF-8, and nothing at all.
const std::vector<std::string> kAwkward = {
    "",
    "plain",
    "say \"hi\"",
    "C:\\path\\",
    std::string("nul\0byte", 8),
    "\x01\x02\x1f\x7f",
    "tab\there\nline\rret\bback\fform",
    "\xC3\xA9t\xC3\xA9 \xE5\xAF\x86\xE7\xA0\x81 \xF0\x9F\x94\x91",
    "</script>&<'>",
};

TotpConfig totp_config(std::string secret, std::uint8_t digits, std::uint64_t period, std::string alg,
                       std::optional<std::string> issuer, std::optional<std::string> account) {
  TotpConfig t;
  t.secret_b32 = std::move(secret);
  t.digits = digits;
  t.period = period;
  t.algorithm = std::move(alg);
  t.issuer = std::move(issuer);
  t.account = std::move(account);
  return t;
}

class Listings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    store_ = new VaultStore(unlocked_copy_of_seed(*dir_));
    const std::string vault = *store_->default_personal_vault_id();
    auto put = [&](ItemPayload p) {
      auto id = store_->put_item(vault, std::nullopt, std::move(p));
      ASSERT_TRUE(id) << id.error().to_string();
    };
    for (std::size_t i = 0; i < kAwkward.size(); ++i) {
      const std::string& t = kAwkward[i];
      const std::string& u = kAwkward[(i + 1) % kAwkward.size()];
      LoginPayload login;
      login.title = t;
      login.username = u;
      login.password = "pw";
      login.tags = {t, u, ""};
      if (i % 2 == 0) login.totp = totp_config("JBSWY3DPEHPK3PXP", 6, 30, "SHA1", t, std::nullopt);
      put(std::move(login));
      put(make_api_secret(t, u, {t, "api.example.com"}, {u, "github.com/acme/app"}));
      put(make_env_bundle(u, t, {t}));
      put(make_note(t, {u}));
    }
    put(make_oauth("oauth", {"auth.example.com"}, {"github.com/acme/app"}));
    put(make_ssh("ssh"));
    put(make_passkey("passkey"));
    // Equal titles keep the store's order, whatever it is.
    put(make_login("same", "first", {}, true));
    put(make_login("same", "second", {}, true));
    put(make_note("same"));

    // Rows whose code cannot be made, and settings at their edges.
    LoginPayload edge;
    edge.title = "edges";
    edge.username = "e";
    for (const auto& t : {totp_config("not base32!", 6, 30, "SHA1", std::nullopt, "acct"),
                          totp_config("JBSWY3DPEHPK3PXP", 6, 30, "MD5", "x", "y"),
                          totp_config("JBSWY3DPEHPK3PXP", 8, 0, " sha256 ", std::nullopt, std::nullopt),
                          totp_config("JBSWY3DPEHPK3PXP", 255, std::numeric_limits<std::uint64_t>::max(),
                                      "SHA512", "big", "\"q\""),
                          totp_config("", 6, 30, "SHA1", std::nullopt, std::nullopt)}) {
      edge.totp = t;
      put(ItemPayload(edge));
    }
  }
  static void TearDownTestSuite() {
    delete store_;
    delete dir_;
  }

  static TempDir* dir_;
  static VaultStore* store_;
  std::string path_ = "v.db";
};
TempDir* Listings::dir_ = nullptr;
VaultStore* Listings::store_ = nullptr;

}  // namespace

TEST_F(Listings, ItemListingMatchesTheGenericReplyForEveryFilter) {
  const json cases[] = {
      nullptr,
      json::object(),
      {{"query", "a"}},
      {{"query", "  PLAIN "}},
      {{"query", "\xE5\xAF\x86"}},
      {{"query", "no such text"}},
      {{"env", "plain"}},
      {{"env", ""}},
      {{"kind", "login"}},
      {{"kind", "api_secret"}, {"query", "example"}},
      {{"kind", "Login"}},
      {{"kind", ""}},
      {{"kind", 5}, {"query", 7}, {"env", nullptr}},
  };
  for (const json& args : cases) {
    const std::string expected = generic_reply(generic_items(*store_, args));
    CommandContext plain{*store_, path_};
    EXPECT_EQ(fast_reply(gorv::ffi::cmd_list_items(plain, args)), expected) << args.dump();
    EXPECT_EQ(lent_reply(*store_, gorv::ffi::cmd_list_items, args), expected) << args.dump();
  }
}

TEST_F(Listings, TotpListingMatchesTheGenericReply) {
  // Inside a 30-second step, so that both paths see the same codes.
  const gorv::common::ScopedClock clock(1'700'000'010);
  const std::string expected = generic_reply(generic_totp_rows(*store_));
  ASSERT_NE(expected.find(R"("code":"------")"), std::string::npos);
  ASSERT_NE(expected.find(R"("period":18446744073709551615)"), std::string::npos);
  CommandContext plain{*store_, path_};
  EXPECT_EQ(fast_reply(gorv::ffi::cmd_list_totp_items(plain, nullptr)), expected);
  EXPECT_EQ(lent_reply(*store_, gorv::ffi::cmd_list_totp_items, nullptr), expected);
}

// Texts that reach the index without passing a JSON reader can hold bytes
// that are not UTF-8; such a listing is refused as any such reply is.
TEST(ListingsNotUtf8, AreRefusedLikeTheGenericReply) {
  TempDir dir;
  VaultStore store = unlocked_copy_of_seed(dir);
  const std::string vault = *store.default_personal_vault_id();
  ASSERT_TRUE(store.put_item(vault, std::nullopt, make_note("fine")));
  ASSERT_TRUE(store.put_item(vault, std::nullopt, make_login("bad \xff title", "u", {}, true)));
  const std::string path = "v.db";
  CommandContext ctx{store, path};
  const std::string refused = R"({"error":"reply is not valid UTF-8","ok":false})";
  ASSERT_EQ(generic_reply(generic_items(store, nullptr)), refused);
  EXPECT_EQ(fast_reply(gorv::ffi::cmd_list_items(ctx, nullptr)), refused);
  EXPECT_EQ(lent_reply(store, gorv::ffi::cmd_list_items, nullptr), refused);
  EXPECT_EQ(fast_reply(gorv::ffi::cmd_list_items(ctx, {{"kind", "secure_note"}})),
            generic_reply(generic_items(store, {{"kind", "secure_note"}})));
  const gorv::common::ScopedClock clock(1'700'000'010);
  ASSERT_EQ(generic_reply(generic_totp_rows(store)), refused);
  EXPECT_EQ(fast_reply(gorv::ffi::cmd_list_totp_items(ctx, nullptr)), refused);
  EXPECT_EQ(lent_reply(store, gorv::ffi::cmd_list_totp_items, nullptr), refused);
}

TEST(ListingsLocked, AnswerTheStoreError) {
  TempDir dir;
  VaultStore store = copy_of_seed(dir);
  const std::string path = "v.db";
  CommandContext ctx{store, path};
  EXPECT_EQ(fast_reply(gorv::ffi::cmd_list_items(ctx, nullptr)), R"({"error":"vault is locked","ok":false})");
  EXPECT_EQ(fast_reply(gorv::ffi::cmd_list_totp_items(ctx, nullptr)), R"({"error":"vault is locked","ok":false})");
}
