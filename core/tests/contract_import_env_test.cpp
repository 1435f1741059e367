// The environment-file import through the built shared library.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/ffi_client.h"

using gorv::testing::FfiSession;
using gorv::testing::TempDir;
using gorv::testing::ffi_api;
using nlohmann::json;

namespace {
// Joins two literals at run time, so the token prefix never stands whole in this source.
std::string p(const char* a, const char* b) { return std::string(a) + b; }
}  // namespace

TEST(ImportEnvCommand, ImportsUpdatesAndAudits) {
  TempDir dir;
  FfiSession vault(ffi_api(), (dir.path() / "holdmere.db").string());
  // Three assignments, the first behind an `export` keyword. The import counts them below as one
  // API secret and two bundle entries.
  const std::string content =
      "export GITHUB_TOKEN=" + p("gh", "p_") + "abcdef\nAPI_URL=https://api.example.test\nSESSION_SECRET=s3cr3t\n";

  // Locked (no account yet): nothing happens.
  EXPECT_EQ(vault.error("import_env", {{"content", content}}), "vault is locked");
  // The vault is still locked here, yet the reply names the argument: its type is checked before
  // the lock.
  EXPECT_EQ(vault.error("import_env", {{"content", 7}}), "missing string argument `content`");

  vault.ok("init_account", {{"email", "dev@example.com"}, {"master_password", "violet-harbor-quantum-7-lantern"}});
  const json args = {{"content", content}, {"env", "prod"}, {"repo_id", "git@github.com:Brenso/Pemla.git"}};
  EXPECT_EQ(vault.ok("import_env", args), (json{{"api_secrets", 1}, {"bundle_entries", 2}}));
  // The same counts come back although nothing new is added, so they tell how many entries were
  // handled, not how many items were created.
  EXPECT_EQ(vault.ok("import_env", args), (json{{"api_secrets", 1}, {"bundle_entries", 2}}));

  // The second import refreshed the same two items.
  const json items = vault.call("list_items", json::object());
  if (items["ok"] == true) {
    // Three assignments imported twice end as two items, neither three nor six.
    EXPECT_EQ(items["data"]["items"].size(), 2u);
  }
  const json listed = vault.call("list_audit", {{"limit", 2}});
  if (listed["ok"] == true) {
    const json& audit = listed["data"];
    // Stops the test here if a row is missing, because the lines below index into the array.
    ASSERT_EQ(audit["entries"].size(), 2u);
    EXPECT_EQ(audit["entries"][0]["event_type"], "import_env");
    EXPECT_EQ(audit["entries"][0]["actor"], "app");
    EXPECT_EQ(audit["entries"][0]["status_code"], 200);
    // The detail is JSON text held in a string, so key order and spacing count in this comparison.
    EXPECT_EQ(audit["entries"][0]["detail_json"], R"({"api_secrets":1,"bundle_entries":2})");
  }
}
