// The sync commands through the built shared library: argument forms on an
// empty file, then two devices of one account exchanging records the way
// the app carries them through the relay.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/ffi_client.h"

using gorv::testing::FfiSession;
using gorv::testing::TempDir;
using gorv::testing::ffi_api;
using nlohmann::json;

namespace {

// Drives the sync commands against vault files, with the relay played by the test: what one
// session exports is handed as arguments to another, and the relay's answer is written out as id
// and revision pairs. The first fixture gives each test a new file without an account, enough for
// argument forms, check order and stored settings. The second builds one account on two devices
// once and shares them, so its tests create items of their own and look for those ids instead of
// expecting whole lists. Its setup exports from the first device before the second one joins,
// because joining needs that export.
constexpr const char* kEmail = "sync.person@example.com";
constexpr const char* kPassword = "violet-harbor-quantum-7-lantern";
// Base64 text of 32 bytes. The salts refused further down are variations of it that are damaged,
// one byte short or one byte long.
const std::string kSalt32 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
const std::string kParams = R"({"alg":"argon2id-v19","mem_kib":65536,"iterations":3,"parallelism":4})";

// Notes differ by title alone, so a title read back tells which edit survived.
json note(const std::string& title) { return {{"kind", "secure_note"}, {"title", title}, {"markdown", "m"}}; }

// Sorted, so that lists compare equal whatever order the records were exported in. A record
// without an id contributes an empty string.
std::vector<std::string> item_ids(const json& records) {
  std::vector<std::string> ids;
  for (const auto& r : records) ids.push_back(r.value("item_id", ""));
  std::sort(ids.begin(), ids.end());
  return ids;
}

// A vault file without an account: every check that stops before the store
// derives a key or needs an unlocked vault.
class EmptyVault : public ::testing::Test {
 protected:
  // Must stay above vault: members are initialised in declaration order, and the session's path is
  // built from dir.
  TempDir dir;
  FfiSession vault{ffi_api(), (dir.path() / "holdmere.db").string()};
};

}  // namespace

TEST_F(EmptyVault, StatusWithoutAnAccountIsExact) {
  // Compares the raw reply text, which pins down the key order and the explicit nulls as well as
  // the values.
  EXPECT_EQ(vault.call_text(R"({"cmd":"sync_status"})"),
            R"({"data":{"account_id":null,"cursor":0,"dirty_count":0,"email":null,"initialized":false,)"
            R"("last_sync_at":null,"relay_url":null,"unlocked":false},"ok":true})");
}

TEST_F(EmptyVault, RelayAddressIsTrimmedAndStoredWhileLocked) {
  const struct {
    const char* given;
    const char* stored;
  } cases[] = {
      {"  https://relay.example//  ", "https://relay.example"},
      {"\u3000https://relay.example/x/\t", "https://relay.example/x"},
      {"https://relay.example/ /", "https://relay.example/ "},
      {"///", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vault.ok("sync_set_relay", {{"relay_url", c.given}}), (json{{"relay_url", c.stored}})) << c.given;
  }
  EXPECT_EQ(vault.ok("sync_set_relay", {{"relay_url", " https://r.example/ "}})["relay_url"], "https://r.example");
  // Reads the address back through another command, so the reply of sync_set_relay is not merely
  // an echo.
  EXPECT_EQ(vault.ok("sync_status")["relay_url"], "https://r.example");
  EXPECT_EQ(vault.error("sync_set_relay", {{"relay_url", 5}}), "missing string argument `relay_url`");
}

TEST_F(EmptyVault, RecordListsAreReadBeforeTheLockIsLookedAt) {
  EXPECT_EQ(vault.error("sync_export", {{"include_all", true}}), "vault is locked");
  // Absent lists are no error, so the call gets as far as the lock.
  EXPECT_EQ(vault.error("sync_apply_pull"), "vault is locked");
  EXPECT_EQ(vault.error("sync_apply_pull", {{"vaults", json::array()}, {"items", json::array()}}), "vault is locked");
  // A present null is not an absent list, and a bad element fails the list.
  for (const json& args : {json{{"vaults", nullptr}}, json{{"items", nullptr}}, json{{"vaults", json::object()}},
                           json{{"items", json::array({json{{"item_id", "x"}}})}}}) {
    const std::string err = vault.error("sync_apply_pull", args);
    // The exact wording is left open; what counts is that the list is refused before the lock is
    // reported.
    EXPECT_NE(err, "vault is locked") << args.dump();
    EXPECT_FALSE(err.empty()) << args.dump();
  }
}

TEST_F(EmptyVault, MarkPushedKeepsOnlyWellFormedPairsAndCountsThem) {
  // Only a and g pass. The others have three members, a negative revision, a numeric id, a
  // fractional revision, no array at all, or a single member. Revision 0 is well formed.
  const json accepted = json::parse(R"([["a",1],["b",1,2],["c",-1],[5,1],["d",1.0],"e",["f"],["g",0]])");
  // The file holds no items, so marked counts the pairs that were accepted and not the rows that
  // changed.
  EXPECT_EQ(vault.ok("sync_mark_pushed", {{"accepted", accepted}}), (json{{"marked", 2}}));
  for (const json& args : {json::object(), json{{"accepted", "x"}}, json{{"accepted", json::object()}}}) {
    EXPECT_EQ(vault.ok("sync_mark_pushed", args), (json{{"marked", 0}})) << args.dump();
  }

  // Without a cursor only the time moves; a fraction is no cursor.
  const json before = vault.ok("sync_status");
  EXPECT_EQ(before["cursor"], 0);
  // The calls above carried no cursor and still recorded a sync time.
  EXPECT_TRUE(before["last_sync_at"].is_number_integer());
  // A negative integer is stored as given.
  vault.ok("sync_mark_pushed", {{"cursor", -4}});
  EXPECT_EQ(vault.ok("sync_status")["cursor"], -4);
  // 9.0 is a floating-point value in JSON even though it is whole, so the cursor stays at -4, as
  // it does for the string below.
  vault.ok("sync_mark_pushed", {{"cursor", 9.0}});
  vault.ok("sync_mark_pushed", {{"cursor", "9"}});
  EXPECT_EQ(vault.ok("sync_status")["cursor"], -4);
}

TEST_F(EmptyVault, LoginAuthChecksItsInputsInOrder) {
  const json good = {{"email", kEmail},           {"master_password", kPassword},
                     {"secret_key", "GR1-bad"},    {"account_salt_b64", kSalt32},
                     {"kdf_params_json", kParams}};
  const char* order[] = {"email", "master_password", "secret_key", "account_salt_b64", "kdf_params_json"};
  // Round i removes argument i and all later ones, so the first gap is order[i]. Round 0 sends
  // nothing; round 4 lacks kdf_params_json alone.
  for (std::size_t i = 0; i < std::size(order); ++i) {
    json args = good;
    for (std::size_t j = i; j < std::size(order); ++j) args.erase(order[j]);
    EXPECT_EQ(vault.error("sync_derive_login_auth", args), std::string("missing string argument `") + order[i] + "`");
  }

  // The key is checked before the salt, the salt before the settings.
  json bad = good;
  // The salt and the settings are spoiled too. Had either been checked before the key, its error
  // would appear instead.
  bad["account_salt_b64"] = "!!";
  bad["kdf_params_json"] = "{";
  EXPECT_EQ(vault.error("sync_derive_login_auth", bad), "invalid secret key format or checksum");

}

TEST_F(EmptyVault, ImportAccountReadsTheBundleFirst) {
  // Neither password nor key is looked at while the bundle is missing.
  const std::string no_bundle = vault.error("sync_import_account");
  EXPECT_EQ(no_bundle.rfind("invalid type", 0), 0u) << no_bundle;
  EXPECT_NE(no_bundle.find("object"), std::string::npos) << no_bundle;
  // Complete in shape, which is all that is needed here: every call below stops before the keyset
  // is decrypted.
  const json bundle = {{"account_id", "a"},          {"email", kEmail},
                       {"account_salt_b64", kSalt32}, {"kdf_params_json", kParams},
                       {"keyset_version", 1},         {"encrypted_keyset_b64", "e30="}};
  // The password is absent as well, yet the error is about the list, so the record lists are read
  // before the password.
  const std::string null_vaults = vault.error("sync_import_account", {{"bundle", bundle}, {"vaults", nullptr}});
  EXPECT_NE(null_vaults.find("array"), std::string::npos) << null_vaults;
  EXPECT_EQ(vault.error("sync_import_account", {{"bundle", bundle}}), "missing string argument `master_password`");
  EXPECT_EQ(vault.error("sync_import_account", {{"bundle", bundle}, {"master_password", kPassword}}),
            "missing string argument `secret_key`");
  EXPECT_EQ(vault.error("sync_import_account",
                        {{"bundle", bundle}, {"master_password", kPassword}, {"secret_key", "GR1-nope"}}),
            "invalid secret key format or checksum");
  // None of the refused imports may leave a half-made account behind.
  EXPECT_FALSE(vault.ok("sync_status")["initialized"]);
}

namespace {

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Returns an array even for one match, so the result can be passed on as the items of a pull, and
// a missing item shows up as size 0.
json only(const json& records, const std::string& item_id) {
  json out = json::array();
  for (const auto& r : records) {
    if (r.value("item_id", "") == item_id) out.push_back(r);
  }
  return out;
}

// One account on two devices per program: every account creation and join
// derives keys with the full memory-hard settings. The cases share the two
// files and do not depend on each other's order: each works on items of its
// own.
class TwoDevices : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    // Nothing in this setup makes the directories a and b; opening the vault has to create them.
    a_ = std::make_unique<FfiSession>(ffi_api(), (dir_->path() / "a" / "holdmere.db").string());
    b_ = std::make_unique<FfiSession>(ffi_api(), (dir_->path() / "b" / "holdmere.db").string());
    const json made = a_->ok("init_account", {{"email", kEmail}, {"master_password", kPassword}});
    // Taken from the reply of init_account, since joining from another device needs it together
    // with the password.
    secret_key_ = made.value("secret_key", "");
    shared_id_ = a_->ok("put_item", {{"payload", note("Shared note")}}).value("item_id", "");
    a_->ok("sync_set_relay", {{"relay_url", "https://relay.example/"}});
    // A snapshot with the first note alone. Items that the tests add later are not in it, which
    // keeps the counts checked against it fixed.
    pushed_ = a_->ok("sync_export", {{"include_all", true}});
    b_->ok("sync_import_account", join_args());
  }
  static void TearDownTestSuite() {
    a_.reset();
    b_.reset();
    dir_.reset();
  }

  // Reads pushed_ and secret_key_, so both must be filled before the first call. The blanks around
  // the key, the cursor 7 and the untidy relay address are there to be checked after a join.
  static json join_args() {
    return {{"bundle", pushed_["bundle"]},   {"vaults", pushed_["vaults"]},
            {"items", pushed_["items"]},     {"cursor", 7},
            {"master_password", kPassword},  {"secret_key", " " + secret_key_ + " "},
            {"device_name", "Second"},       {"relay_url", " https://relay.example// "}};
  }
  // Without include_all the export holds just the items still waiting to be pushed.
  static std::vector<std::string> dirty_ids(FfiSession& s) { return item_ids(s.ok("sync_export")["items"]); }

  static inline std::unique_ptr<TempDir> dir_;
  static inline std::unique_ptr<FfiSession> a_;
  static inline std::unique_ptr<FfiSession> b_;
  static inline std::string secret_key_;
  static inline std::string shared_id_;
  static inline json pushed_;
};

}  // namespace

TEST_F(TwoDevices, ExportHoldsTheAccountAndItsToken) {
  // Stops here if the shared setup failed, before the fields are indexed.
  ASSERT_TRUE(pushed_.is_object());
  EXPECT_EQ(pushed_["email"], kEmail);
  // 44 Base64 characters with one padding sign carry 32 bytes.
  EXPECT_EQ(pushed_["auth_token_b64"].get<std::string>().size(), 44u);
  EXPECT_EQ(item_ids(pushed_["items"]), std::vector<std::string>{shared_id_});
  EXPECT_EQ(pushed_["vaults"].size(), 1u);
  EXPECT_EQ(pushed_["bundle"]["email"], kEmail);

  // Only JSON true asks for every item.
  const std::vector<std::string> dirty = dirty_ids(*a_);
  for (const json& flag : {json("true"), json(1), json(nullptr), json(false)}) {
    EXPECT_EQ(item_ids(a_->ok("sync_export", {{"include_all", flag}})["items"]), dirty) << flag.dump();
  }

  // A device that is not set up yet derives the same relay token.
  const json& bundle = pushed_["bundle"];
  // The e-mail and the salt arrive untidied. An equal token proves that both are normalised before
  // the key derivation, where a single differing byte would change the result.
  const json derived = a_->ok("sync_derive_login_auth", {{"email", "  Sync.Person@EXAMPLE.com\t"},
                                                         {"master_password", kPassword},
                                                         {"secret_key", secret_key_},
                                                         {"account_salt_b64", " " + bundle.value("account_salt_b64", "") + "\n"},
                                                         {"kdf_params_json", bundle["kdf_params_json"]}});
  EXPECT_EQ(derived, (json{{"auth_token_b64", pushed_["auth_token_b64"]}}));
}

TEST_F(TwoDevices, LoginAuthRefusesBadSaltsAndSettings) {
  json args = {{"email", kEmail},
               {"master_password", kPassword},
               {"secret_key", secret_key_},
               {"account_salt_b64", kSalt32},
               {"kdf_params_json", kParams}};
  // Errors are compared by prefix. Where the table holds the complete text this still works, and
  // where the decoder adds its own reason that part stays open.
  const struct {
    std::string salt;
    std::string params;
    std::string error_prefix;
  } cases[] = {
      {"AAEC*wQF", kParams, "invalid salt: "},
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8", kParams, "invalid salt: "},  // no padding
      {"AAECAwQFBgcICQoLDA0O\nDxAREhMUFRYXGBkaGxwdHh8=", kParams, "invalid salt: "},
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==", kParams, "invalid salt length"},  // 31 bytes
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g", kParams, "invalid salt length"},  // 33 bytes
      // The settings reader's own message, not the crypto error's fixed text.
      {kSalt32, R"({"alg":"argon2id-v19","mem_kib":65536,"iterations":3})", "KdfParams: missing field `parallelism`"},
      {kSalt32, R"({"alg":"argon2id-v19","mem_kib":1024,"iterations":1,"parallelism":1})",
       "KDF parameters rejected (downgrade or below security floor)"},
      // A relay's answer that would take all memory is refused before deriving.
      {kSalt32, R"({"alg":"argon2id-v19","mem_kib":4294967295,"iterations":3,"parallelism":4})",
       "KDF parameters rejected: mem_kib 4294967295 exceeds the limit of 1048576"},
  };
  for (const auto& c : cases) {
    args["account_salt_b64"] = c.salt;
    args["kdf_params_json"] = c.params;
    const std::string err = a_->error("sync_derive_login_auth", args);
    EXPECT_EQ(err.rfind(c.error_prefix, 0), 0u) << c.salt << " " << c.params << " -> " << err;
    // These entries end in a colon, so something must follow. The other texts may match completely
    // and are exempt.
    if (c.error_prefix == "invalid salt: ") {
      EXPECT_GT(err.size(), c.error_prefix.size());
    }
  }
}

TEST_F(TwoDevices, SecondDeviceJoinsAndReadsTheItems) {
  // A third file, so that this case sees the join from its start.
  FfiSession c(ffi_api(), (dir_->path() / "c" / "holdmere.db").string());
  json wrong = join_args();
  // The failed join must leave the file unused, because the same file is joined correctly right
  // after.
  wrong["master_password"] = "not-the-password-at-all-42";
  EXPECT_EQ(c.error("sync_import_account", wrong).rfind("crypto error: ", 0), 0u);
  EXPECT_FALSE(c.ok("sync_status")["initialized"]);

  EXPECT_EQ(c.ok("sync_import_account", join_args()), (json{{"imported_count", 1}}));
  EXPECT_EQ(c.ok("get_item", {{"item_id", shared_id_}})["payload"]["title"], "Shared note");
  const json status = c.ok("sync_status");
  // The cursor given to the join is stored, the imported item does not count as dirty, and the
  // relay address has been trimmed.
  EXPECT_EQ(status["cursor"], 7);
  EXPECT_EQ(status["dirty_count"], 0);
  EXPECT_EQ(status["relay_url"], "https://relay.example");
  EXPECT_EQ(status["unlocked"], true);
  EXPECT_EQ(status["account_id"], pushed_["account_id"]);

  // A repeat with valid arguments is refused as well, so a join cannot replace an existing
  // account.
  EXPECT_EQ(c.error("sync_import_account", join_args()), "account already initialized");
}

TEST_F(TwoDevices, MarkPushedClearsOnlyMatchingRevisions) {
  // Pushed at revision 1, then saved again: the relay's answer for the old
  // revision leaves the item waiting.
  const std::string id = a_->ok("put_item", {{"payload", note("Marked")}}).value("item_id", "");
  // Saving under an existing id raises the revision from 1 to 2 and keeps the id.
  a_->ok("put_item", {{"item_id", id}, {"payload", note("Marked again")}});
  // The reply still says 1, because the pair was well formed; whether the item is cleared depends
  // on its present revision.
  EXPECT_EQ(a_->ok("sync_mark_pushed", {{"accepted", json::array({json::array({id, 1})})}, {"cursor", 3}}),
            (json{{"marked", 1}}));
  EXPECT_TRUE(contains(dirty_ids(*a_), id));
  EXPECT_EQ(a_->ok("sync_status")["cursor"], 3);

  const json pending = only(a_->ok("sync_export")["items"], id);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["revision"], 2);
  // Now the revision matches and the item is no longer waiting. No cursor is sent, so the 3 from
  // before remains.
  a_->ok("sync_mark_pushed", {{"accepted", json::array({json::array({id, 2})})}});
  EXPECT_FALSE(contains(dirty_ids(*a_), id));
  EXPECT_EQ(a_->ok("sync_status")["cursor"], 3);

  // B takes the relay's copy over cleanly and stores the cursor it is given.
  const json applied = b_->ok("sync_apply_pull", {{"vaults", pushed_["vaults"]}, {"items", pending}, {"cursor", -3}});
  EXPECT_EQ(applied, (json{{"applied", 1}, {"deleted", 0}, {"conflicts", json::array()}}));
  EXPECT_EQ(b_->ok("get_item", {{"item_id", id}})["payload"]["title"], "Marked again");
  EXPECT_EQ(b_->ok("sync_status")["cursor"], -3);
  EXPECT_FALSE(contains(dirty_ids(*b_), id));
}

TEST_F(TwoDevices, BothEditingOneItemGivesEachSideOneConflictCopy) {
  const std::string id = a_->ok("put_item", {{"payload", note("Original")}}).value("item_id", "");
  const json first = only(a_->ok("sync_export")["items"], id);
  // Gives B the first revision, so that both devices edit from the same starting point.
  b_->ok("sync_apply_pull", {{"items", first}});
  a_->ok("sync_mark_pushed", {{"accepted", json::array({json::array({id, 1})})}});

  a_->ok("put_item", {{"item_id", id}, {"payload", note("Edited on A")}});
  b_->ok("put_item", {{"item_id", id}, {"payload", note("Edited on B")}});
  // Both exports are taken before either pull. Once a device has pulled the other's version, its
  // own edit lives under a new id and filtering by the old one would no longer find it.
  const json from_a = only(a_->ok("sync_export")["items"], id);
  const json from_b = only(b_->ok("sync_export")["items"], id);
  ASSERT_EQ(from_a.size(), 1u);
  ASSERT_EQ(from_b.size(), 1u);

  // A fractional cursor ends up as 0 here, whatever B held before, whereas sync_mark_pushed leaves
  // the stored cursor alone.
  const json on_b = b_->ok("sync_apply_pull", {{"items", from_a}, {"cursor", 5.0}, {"device_name", "B-Mac"}});
  ASSERT_EQ(on_b["conflicts"].size(), 1u);
  // The incoming record counts as applied even though it caused a conflict.
  EXPECT_EQ(on_b["applied"], 1);
  EXPECT_EQ(on_b["conflicts"][0]["primary_item_id"], id);
  EXPECT_EQ(on_b["conflicts"][0]["conflict_copy_title"], "Edited on B (冲突副本 B-Mac)");
  EXPECT_EQ(b_->ok("sync_status")["cursor"], 0);

  const json on_a = a_->ok("sync_apply_pull", {{"items", from_b}});
  ASSERT_EQ(on_a["conflicts"].size(), 1u);
  // No device name was sent, so the copy's title carries the default LocalDevice, where B's
  // carries B-Mac.
  EXPECT_EQ(on_a["conflicts"][0]["conflict_copy_title"], "Edited on A (冲突副本 LocalDevice)");

  // The pulled version keeps the id; the local edit lives on as a new,
  // dirty item that the next export pushes.
  EXPECT_EQ(b_->ok("get_item", {{"item_id", id}})["payload"]["title"], "Edited on A");
  EXPECT_EQ(a_->ok("get_item", {{"item_id", id}})["payload"]["title"], "Edited on B");
  const std::string copy_on_a = on_a["conflicts"][0].value("conflict_copy_item_id", "");
  EXPECT_EQ(a_->ok("get_item", {{"item_id", copy_on_a}})["payload"]["title"], "Edited on A (冲突副本 LocalDevice)");
  const std::vector<std::string> dirty = dirty_ids(*a_);
  EXPECT_TRUE(contains(dirty, copy_on_a));
  // The pulled version arrives clean. Were it still dirty, A would push B's own edit back.
  EXPECT_FALSE(contains(dirty, id));
}
