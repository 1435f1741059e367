// The account and vault commands through the built shared library.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/secret_key.h"
#include "support/ffi_client.h"

using gorv::testing::FfiSession;
using gorv::testing::TempDir;
using gorv::testing::ffi_api;
using nlohmann::json;

namespace {

constexpr const char* kEmail = "  Dev.Person@Example.COM ";
constexpr const char* kPassword = "violet-harbor-quantum-7-lantern";

// One vault file per test: account creation and unlock each derive keys with
// the full memory-hard parameters, so tests create an account only when they
// need one.
class Account : public ::testing::Test {
 protected:
  TempDir dir;
  std::string db = (dir.path() / "data" / "holdmere.db").string();
  FfiSession vault{ffi_api(), db};

  std::string create_account() {
    json created = vault.ok("init_account", {{"email", kEmail}, {"master_password", kPassword}});
    return created.value("secret_key", "");
  }
};

}  // namespace

TEST_F(Account, ValidateEmailNeverFails) {
  struct Case {
    json args;
    std::string reply;
  };
  const Case cases[] = {
      {nullptr, R"({"data":{"error":"invalid email address","valid":false},"ok":true})"},
      {{{"email", 5}}, R"({"data":{"error":"invalid email address","valid":false},"ok":true})"},
      {{{"email", "@example.com"}}, R"({"data":{"error":"invalid email address","valid":false},"ok":true})"},
      {{{"email", " Alice@Example.COM\t"}}, R"({"data":{"normalized":"alice@example.com","valid":true},"ok":true})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vault.call_text(json{{"cmd", "validate_email"}, {"args", c.args}}.dump()), c.reply) << c.args;
  }
}

TEST_F(Account, StrengthReportOfAnEmptyPassword) {
  json report = vault.ok("check_password_strength");
  EXPECT_EQ(report["score"], 0);
  EXPECT_EQ(report["label"], "极弱");
  EXPECT_EQ(report["crack_time_display"], "less than a second");
  EXPECT_EQ(report["char_count"], 0);
  EXPECT_EQ(report["meets_master_policy"], false);
  std::vector<std::string> keys;
  for (const auto& [k, v] : report.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"char_count", "crack_time_display", "guesses_log10", "label",
                                            "meets_master_policy", "score", "suggestions", "warning"}));
}

TEST_F(Account, StrengthCountsTheEmailAndTheCallersWords) {
  const std::string password = "marmalade-obsidian";
  const double alone = vault.ok("check_password_strength", {{"password", password}})["guesses_log10"].get<double>();
  const json with_email = vault.ok("check_password_strength",
                                   {{"password", password}, {"email", " marmalade-obsidian@Example.com "}});
  const json with_words = vault.ok("check_password_strength",
                                   {{"password", password}, {"user_inputs", json::array({7, " marmalade-obsidian "})}});
  EXPECT_LT(with_email["guesses_log10"].get<double>(), alone);
  EXPECT_LT(with_words["guesses_log10"].get<double>(), alone);
  // A user_inputs that is not a list counts as empty.
  EXPECT_EQ(vault.ok("check_password_strength", {{"password", password}, {"user_inputs", "marmalade-obsidian"}})
                ["guesses_log10"].get<double>(),
            alone);
}
