// Every command fed arguments of every wrong shape: each reply must still be
// a well-formed envelope, the process must survive, and the vault must still
// unlock and hold a valid audit chain afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "ffi/dispatch.h"
#include "support/ffi_client.h"
#include "support/seeded_vault.h"

using gorv::testing::FfiSession;
using gorv::testing::SeededVault;
using gorv::testing::TempDir;
using nlohmann::json;

namespace {

struct CommandArgs {
  std::string cmd;
  std::vector<std::string> keys;
};

// Every command of the dispatcher's table with the keys it reads. `lock`
// comes last so that the unlocked pass stays unlocked until its end.
const std::vector<CommandArgs>& commands() {
  static const std::vector<CommandArgs> table = [] {
    std::vector<CommandArgs> out;
    for (const auto& entry : gorv::ffi::command_table()) {
      CommandArgs c{std::string(entry.name), {}};
      std::istringstream keys{std::string(entry.argument_keys)};
      for (std::string key; keys >> key;) c.keys.push_back(key);
      out.push_back(std::move(c));
    }
    std::stable_partition(out.begin(), out.end(), [](const CommandArgs& c) { return c.cmd != "lock"; });
    return out;
  }();
  return table;
}

// The wrong shapes. None of them is JSON true, so no confirmation flag is set,
// and none is a valid secret key, so no variant reaches a key derivation.
const std::vector<json>& shapes() {
  static const std::vector<json> v = {
      json(nullptr), json(-7), json(2.5), json("x"), json(""), json::array({1, "a", nullptr}), json::object({{"k", 1}}),
      json::array(), json::object(), json(false)};
  return v;
}

class BadInputSweep : public ::testing::Test {
 protected:
  void SetUp() override { db_ = SeededVault::get().copy_to(dir_.path()); }

  // Sends every command with the whole args as each shape and with each key
  // absent or replaced by each shape (the other keys holding plain texts).
  void sweep(const FfiSession& s) {
    for (const CommandArgs& c : commands()) {
      std::vector<json> variants;
      for (const json& shape : shapes()) variants.push_back(shape);
      json base = json::object();
      for (const auto& k : c.keys) base[k] = "x";
      for (const auto& k : c.keys) {
        json missing = base;
        missing.erase(k);
        variants.push_back(missing);
        for (const json& shape : shapes()) {
          json v = base;
          v[k] = shape;
          variants.push_back(v);
        }
      }
      for (const json& args : variants) {
        const std::string request = json{{"cmd", c.cmd}, {"args", args}}.dump();
        const std::string reply = s.call_text(request);
        ASSERT_TRUE(gorv::testing::is_envelope(reply)) << request << " -> " << reply;
      }
      // The handle still answers after the command's variants.
      ASSERT_TRUE(gorv::testing::is_envelope(s.call_text(R"({"cmd":"status"})"))) << c.cmd;
    }
  }

  TempDir dir_;
  std::string db_;
};

}  // namespace

TEST_F(BadInputSweep, EveryCommandAnswersAnEnvelopeLockedAndUnlocked) {
  const SeededVault& seed = SeededVault::get();
  {
    FfiSession s(gorv::testing::ffi_api(), db_);
    sweep(s);  // locked handle
    s.ok("unlock", seed.unlock_args());
    const std::string kept =
        s.ok("put_item", {{"payload", {{"kind", "secure_note"}, {"title", "kept"}, {"markdown", "m"}}}})["item_id"];
    sweep(s);  // unlocked handle; its last command locks it
    EXPECT_EQ(s.ok("status")["unlocked"], false);
    s.ok("unlock", seed.unlock_args());
    EXPECT_EQ(s.ok("get_item", {{"item_id", kept}})["payload"]["title"], "kept");
    const json audit = s.ok("verify_audit");
    EXPECT_EQ(audit["valid"], true) << audit.dump();
  }
  // And from a fresh handle on the same file.
  FfiSession again(gorv::testing::ffi_api(), db_);
  const json unlocked = again.ok("unlock", seed.unlock_args());
  EXPECT_EQ(unlocked["unlocked"], true);
  EXPECT_EQ(again.ok("verify_audit")["valid"], true);
}
