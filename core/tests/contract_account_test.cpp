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
#include "records/records.h"
#include "store/vault_store.h"
#include "support/ffi_client.h"

using gorv::testing::FfiSession;
using gorv::testing::TempDir;
using gorv::testing::ffi_api;
using nlohmann::json;

namespace {

constexpr const char* kEmail = "  Dev.Person@Example.COM ";
constexpr const char* kPassword = "violet-harbor-quantum-7-lantern";

std::string json_quoted(const std::string& s) { return json(s).dump(); }

// One vault file per test: account creation and unlock each derive keys with
// the full memory-hard parameters, so tests create an account only when they
// need one.
class Account : public ::testing::Test {
 protected:
  // The order of these members matters: `db` is built from `dir` and `vault` from `db`, and
  // destruction runs the other way, so the session is gone before the directory object is.
  TempDir dir;
  std::string db = (dir.path() / "data" / "holdmere.db").string();
  FfiSession vault{ffi_api(), db};

  std::string create_account() {
    json created = vault.ok("init_account", {{"email", kEmail}, {"master_password", kPassword}});
    return created.value("secret_key", "");
  }
};

}  // namespace

TEST_F(Account, StatusOfAFreshVaultIsExact) {
  // Comparing text rather than parsed JSON also fixes the key order, the spacing and the nulls.
  // Opening the file alone creates no account, hence `initialized` false.
  EXPECT_EQ(vault.call_text(R"({"cmd":"status"})"),
            R"({"data":{"db_path":)" + json_quoted(db) +
                R"(,"email":null,"initialized":false,"item_count":0,"unlocked":false},"ok":true})");
}

TEST_F(Account, RequiredTextsAreNamedInOrder) {
  struct Case {
    const char* cmd;
    const char* args;
    const char* missing;
  };
  // `{}` lacks both arguments, so it shows which one is checked first: `master_password` before
  // `secret_key` for unlock, `email` before `master_password` for creation. Arguments that are
  // null or a list, and values of another JSON type, are reported just like absent ones.
  const Case cases[] = {
      {"unlock", "{}", "master_password"},
      {"unlock", "null", "master_password"},
      {"unlock", R"(["pw","GR1-x"])", "master_password"},
      {"unlock", R"({"master_password":null,"secret_key":"GR1-x"})", "master_password"},
      {"unlock", R"({"master_password":"pw"})", "secret_key"},
      {"unlock", R"({"master_password":"pw","secret_key":5})", "secret_key"},
      {"unlock", R"({"master_password":"pw","secret_key":{"k":"v"}})", "secret_key"},
      {"init_account", "{}", "email"},
      {"init_account", R"({"master_password":"pw"})", "email"},
      {"init_account", R"({"email":["a@b.co"],"master_password":"pw"})", "email"},
      {"init_account", R"({"email":"a@b.co"})", "master_password"},
      {"init_account", R"({"email":"a@b.co","master_password":true})", "master_password"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vault.error(c.cmd, json::parse(c.args)), std::string("missing string argument `") + c.missing + "`")
        << c.cmd << " " << c.args;
  }
}

TEST_F(Account, RefusedSecretKeysNeverReachTheStore) {
  const std::uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::string good = gorv::crypto::SecretKey(std::span<const std::uint8_t, 16>(bytes)).to_formatted_string();
  // The last symbol holds only check bits: any other symbol breaks the check.
  std::string wrong_check = good;
  wrong_check.back() = wrong_check.back() == '0' ? '1' : '0';
  // After the failed check come a cut-off key, a prefix in mixed case, an empty string and a key
  // one symbol too long. The mixed-case prefix is refused although a key typed wholly in lower
  // case is accepted in a later test.
  const std::string bad[] = {wrong_check, good.substr(0, 20), "Gr1-" + good.substr(4), "", good + "0"};
  for (const auto& key : bad) {
    EXPECT_EQ(vault.error("unlock", {{"master_password", kPassword}, {"secret_key", key}}),
              "invalid secret key format or checksum")
        << key;
  }
  // A well-formed key reaches the store, which has no account yet.
  EXPECT_EQ(vault.error("unlock", {{"master_password", kPassword}, {"secret_key", good}}), "account not found");
}

TEST_F(Account, WeakMasterPasswordsLeaveNoAccount) {
  struct Case {
    const char* password;
    const char* error;
  };
  // The first password has seven characters, one below the minimum, so its mixed symbols do not
  // help. The last two, with ten and nine characters, pass the length check and fail on strength,
  // which has its own message.
  const Case cases[] = {
      {"Zq7#kP2", "weak password: 主密码至少需要 8 位字符"},
      {"", "weak password: 主密码至少需要 8 位字符"},
      {"aaaaaaaaaa", "weak password: 主密码强度不足，请混合大小写字母、数字或随机词组"},
      {"password1", "weak password: 主密码强度不足，请混合大小写字母、数字或随机词组"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vault.error("init_account", {{"email", kEmail}, {"master_password", c.password}}), c.error)
        << c.password;
  }
  EXPECT_EQ(vault.ok("status")["initialized"], false);
}

TEST_F(Account, CreateLockUnlockAndRefuseASecondAccount) {
  json created = vault.ok("init_account", {{"email", kEmail}, {"master_password", kPassword}});
  ASSERT_TRUE(created.is_object());
  EXPECT_EQ(created.size(), 2u);
  const std::string key = created["secret_key"].get<std::string>();
  EXPECT_EQ(key.size(), 35u);
  EXPECT_EQ(key.rfind("GR1-", 0), 0u);
  EXPECT_EQ(created["account_id"].get<std::string>().size(), 36u);

  json status = vault.ok("status");
  // Creation leaves the vault unlocked, so no separate unlock has to follow it.
  EXPECT_EQ(status, json({{"db_path", db},
                          {"email", "dev.person@example.com"},
                          {"initialized", true},
                          {"item_count", 0},
                          {"unlocked", true}}));

  EXPECT_EQ(vault.call_text(R"({"cmd":"lock"})"), R"({"data":{"locked":true},"ok":true})");
  // Locking a locked vault succeeds with the same reply, so callers need not check the state
  // first.
  EXPECT_EQ(vault.call_text(R"({"cmd":"lock"})"), R"({"data":{"locked":true},"ok":true})");
  EXPECT_EQ(vault.ok("status")["unlocked"], false);
  EXPECT_EQ(vault.ok("status")["email"], "dev.person@example.com");

  // One extra letter gives different derived keys, so the wrong password shows up as a failed
  // decryption check, not as a message about the password.
  EXPECT_EQ(vault.error("unlock", {{"master_password", "violet-harbor-quantum-7-lanterns"}, {"secret_key", key}}),
            "crypto error: AEAD authentication failed (tampered ciphertext or AAD mismatch)");
  EXPECT_EQ(vault.ok("status")["unlocked"], false);

  // Surrounding spaces and lower case are read by the key parser.
  std::string typed = "  " + key + "\n";
  for (auto& ch : typed) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(vault.ok("unlock", {{"master_password", kPassword}, {"secret_key", typed}}),
            json({{"email", "dev.person@example.com"}, {"item_count", 0}, {"unlocked", true}}));

  // A different email makes no difference: one file holds one account, and the refusal comes even
  // while the vault is unlocked.
  EXPECT_EQ(vault.error("init_account", {{"email", "other@example.com"}, {"master_password", kPassword}}),
            "account already initialized");
}

TEST(AccountItems, ItemCountIsTheLiveItemsWhileUnlockedAndZeroWhileLocked) {
  TempDir dir;
  const std::string db = (dir.path() / "holdmere.db").string();
  std::string key;
  {
    // The inner scope ends this session before the next block opens the same file directly.
    FfiSession vault(ffi_api(), db);
    key = vault.ok("init_account", {{"email", kEmail}, {"master_password", kPassword}}).value("secret_key", "");
  }
  {
    // Three items written by the store itself on the same file, one deleted.
    auto store = gorv::store::VaultStore::open(db);
    ASSERT_TRUE(store.has_value());
    auto parsed = gorv::crypto::SecretKey::parse(key);
    ASSERT_TRUE(parsed.has_value());
    ASSERT_TRUE(store->unlock(kPassword, *parsed).has_value());
    const std::string vault_id = store->default_personal_vault_id().value();
    std::string last;
    for (const char* title : {"one", "two", "three"}) {
      last = store->put_item(vault_id, std::nullopt, gorv::records::SecureNotePayload{.title = title}).value();
    }
    // `last` holds the id of `three`, so two live items remain.
    ASSERT_TRUE(store->delete_item(last).has_value());
  }
  FfiSession vault(ffi_api(), db);
  // Two live items exist, but a locked vault reports 0 until the unlock below.
  EXPECT_EQ(vault.ok("status")["item_count"], 0);
  EXPECT_EQ(vault.ok("unlock", {{"master_password", kPassword}, {"secret_key", key}})["item_count"], 2);
  EXPECT_EQ(vault.ok("status")["item_count"], 2);
  vault.ok("lock");
  EXPECT_EQ(vault.ok("status")["item_count"], 0);
}

TEST_F(Account, ResetNeedsJsonTrue) {
  create_account();
  // Just the JSON boolean true under the key `confirm` counts; the text `true`, the number 1 and a
  // bare list holding true are refused, so a loosely typed argument cannot erase the vault.
  for (const char* args : {"{}", "null", R"({"confirm":"true"})", R"({"confirm":1})", R"({"confirm":false})",
                           R"({"confirm":null})", "[true]"}) {
    EXPECT_EQ(vault.error("reset_local_vault", json::parse(args)), "重置本地保险库需要传入 confirm: true") << args;
  }
  EXPECT_EQ(vault.ok("status")["initialized"], true);

  EXPECT_EQ(vault.call_text(R"({"cmd":"reset_local_vault","args":{"confirm":true}})"),
            R"({"data":{"reset":true},"ok":true})");
  json status = vault.ok("status");
  EXPECT_EQ(status["initialized"], false);
  EXPECT_EQ(status["unlocked"], false);
  EXPECT_EQ(status["email"], nullptr);
  // A new account can be made in the emptied file.
  EXPECT_FALSE(create_account().empty());
}

TEST_F(Account, ValidateEmailNeverFails) {
  struct Case {
    json args;
    std::string reply;
  };
  // Invalid input still gets `ok` true; the verdict is in `valid`. Null arguments and a numeric
  // email read like a bad address instead of raising the missing-argument error that unlock and
  // account creation give.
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
  // `nlohmann::json` keeps object keys sorted, so the lists compare equal only if exactly these
  // fields are present.
  for (const auto& [k, v] : report.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"char_count", "crack_time_display", "guesses_log10", "label",
                                            "meets_master_policy", "score", "suggestions", "warning"}));
}

TEST_F(Account, StrengthCountsTheEmailAndTheCallersWords) {
  const std::string password = "marmalade-obsidian";
  const double alone = vault.ok("check_password_strength", {{"password", password}})["guesses_log10"].get<double>();
  // The address holds the password before its `@`, so a guesser who knows the email needs fewer
  // tries and the estimate must drop.
  const json with_email = vault.ok("check_password_strength",
                                   {{"password", password}, {"email", " marmalade-obsidian@Example.com "}});
  // The 7 is not a string and does not upset the call, and the padded word still lowers the
  // estimate.
  const json with_words = vault.ok("check_password_strength",
                                   {{"password", password}, {"user_inputs", json::array({7, " marmalade-obsidian "})}});
  EXPECT_LT(with_email["guesses_log10"].get<double>(), alone);
  EXPECT_LT(with_words["guesses_log10"].get<double>(), alone);
  // A user_inputs that is not a list counts as empty.
  EXPECT_EQ(vault.ok("check_password_strength", {{"password", password}, {"user_inputs", "marmalade-obsidian"}})
                ["guesses_log10"].get<double>(),
            alone);
}

TEST_F(Account, CallsDuringAnUnlockWaitAndAllGetWellFormedReplies) {
  const std::string key = create_account();
  vault.ok("lock");

  // `unlock_reply` needs no lock of its own: one thread writes it, and it is read only after that
  // thread is joined.
  std::atomic<bool> unlock_done{false};
  std::string unlock_reply;
  std::thread unlocker([&] {
    unlock_reply = vault.call_text(json{{"cmd", "unlock"}, {"args", {{"master_password", kPassword}, {"secret_key", key}}}}.dump());
    unlock_done = true;
  });
  constexpr int kThreads = 4;
  std::vector<std::vector<std::string>> replies(kThreads);
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      // Each thread writes to its own element of a vector that is sized beforehand and never
      // grows, so no lock is needed. Capturing `t` by value keeps the index fixed while the outer
      // loop moves on. At least 50 calls are made, and they go on until the flag is seen, which
      // keeps status requests coming during the unlock.
      for (int i = 0; i < 50 || !unlock_done; ++i) replies[t].push_back(vault.call_text(R"({"cmd":"status"})"));
    });
  }
  unlocker.join();
  for (auto& c : callers) c.join();

  EXPECT_EQ(unlock_reply, R"({"data":{"email":"dev.person@example.com","item_count":0,"unlocked":true},"ok":true})");
  for (const auto& per_thread : replies) {
    for (const auto& r : per_thread) {
      // Parsing with exceptions off turns a broken reply into a discarded value, so the failure
      // message can show the text.
      json parsed = json::parse(r, nullptr, false);
      ASSERT_FALSE(parsed.is_discarded()) << r;
      ASSERT_EQ(parsed["ok"], true) << r;
      EXPECT_EQ(parsed["data"]["initialized"], true);
    }
    // Each thread's last status came after the unlock had finished.
    EXPECT_EQ(json::parse(per_thread.back())["data"]["unlocked"], true);
  }
}

TEST(AccountHandles, HandlesOnDifferentFilesAreIndependent) {
  TempDir dir;
  // Both handles are open at once, so a path kept in shared state would make one of them report
  // the other's file.
  FfiSession a(ffi_api(), (dir.path() / "a.db").string());
  FfiSession b(ffi_api(), (dir.path() / "b.db").string());
  EXPECT_EQ(a.ok("status")["db_path"], (dir.path() / "a.db").string());
  EXPECT_EQ(b.ok("status")["db_path"], (dir.path() / "b.db").string());
}
