// Every command of the protocol's list is answered through gorv_call by its
// own handler: none is unknown to the dispatcher of the built library and
// none still answers as a placeholder.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "ffi/dispatch.h"
#include "support/ffi_client.h"

using gorv::testing::FfiSession;
using gorv::testing::TempDir;
using gorv::testing::ffi_api;
using nlohmann::json;

TEST(CommandTable, EveryCommandHasItsOwnHandler) {
  TempDir dir;
  FfiSession vault(ffi_api(), (dir.path() / "holdmere.db").string());
  // Empty arguments on a vault without an account: every command either
  // answers or stops at its first check, and none derives a key.
  for (const auto& entry : gorv::ffi::command_table()) {
    const std::string cmd(entry.name);
    const json reply = vault.call(cmd, json::object());
    ASSERT_TRUE(reply.is_object()) << cmd;
    if (reply.value("ok", false)) continue;
    const std::string error = reply.value("error", "");
    EXPECT_FALSE(error.empty()) << cmd;
    EXPECT_EQ(error.find("is not available yet"), std::string::npos) << cmd << ": " << error;
    EXPECT_EQ(error.find("unknown FFI command"), std::string::npos) << cmd << ": " << error;
  }
}
