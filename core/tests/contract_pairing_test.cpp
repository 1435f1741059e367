// The pairing-link commands through the built shared library.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/ffi_client.h"

using gorv::testing::FfiSession;
using gorv::testing::TempDir;
using gorv::testing::ffi_api;
using nlohmann::json;

TEST(PairingCommands, BuildNeedsAnAccountAndRoundTrips) {
  TempDir dir;
  FfiSession vault(ffi_api(), (dir.path() / "holdmere.db").string());
  // There is no account yet, but the missing argument is reported first.
  EXPECT_EQ(vault.error("sync_build_pairing_uri", {{"relay_url", "https://r.example"}}),
            "missing string argument `secret_key`");
  // Neither value is well formed. The account is looked up all the same, and its absence is the
  // error.
  EXPECT_EQ(vault.error("sync_build_pairing_uri", {{"relay_url", "r"}, {"secret_key", "k"}}), "account not found");
  EXPECT_EQ(vault.error("sync_parse_pairing_uri", json::object()), "missing string argument `uri`");

  // The address is trimmed and lower-cased when stored, and the link below carries that form.
  const json made =
      vault.ok("init_account", {{"email", " Dev@Example.COM "}, {"master_password", "violet-harbor-quantum-7-lantern"}});
  const std::string key = made.value("secret_key", "");
  // Blanks around both values and the slash at the end of the relay are dropped before the link is
  // built. Relay and email are percent-encoded in the query; the key follows the # as it is.
  const json built = vault.ok("sync_build_pairing_uri", {{"relay_url", " https://relay.example/ "}, {"secret_key", " " + key + "\n"}});
  EXPECT_EQ(built["relay_url"], "https://relay.example");
  EXPECT_EQ(built["email"], "dev@example.com");
  EXPECT_EQ(built["uri"], "holdmeresync://pair?relay=https%3A%2F%2Frelay.example&email=dev%40example.com#" + key);
  // Reading undoes the percent-encoding and gives back exactly the three values that went in.
  const json parsed = vault.ok("sync_parse_pairing_uri", {{"uri", built["uri"]}});
  EXPECT_EQ(parsed, (json{{"relay_url", "https://relay.example"}, {"email", "dev@example.com"}, {"secret_key", key}}));

  // A blank key still builds; the link is then refused when read.
  const json blank = vault.ok("sync_build_pairing_uri", {{"relay_url", "r"}, {"secret_key", "  "}});
  // Two spaces trim down to nothing, so there is no key after the # to read.
  EXPECT_EQ(vault.error("sync_parse_pairing_uri", {{"uri", blank["uri"]}}), "配对链接缺少 #SecretKey 片段");
}
