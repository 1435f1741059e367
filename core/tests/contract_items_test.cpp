// The item and authenticator commands, driven through gorv_call as the app
// drives them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/bytes.h"
#include "common/clock.h"
#include "import/totp.h"
#include "support/ffi_client.h"

using gorv::testing::FfiSession;
using gorv::testing::TempDir;
using nlohmann::json;

namespace {

// A step so long that the code cannot change while a test runs.
constexpr std::uint64_t kLongPeriod = 1ull << 40;

// Builds a login payload. Without a third argument the `totp` key is still sent, with a null
// value, which the store takes as having no authenticator.
json login(const std::string& title, const std::string& username, const json& totp = nullptr) {
  return {{"kind", "login"}, {"title", title},  {"username", username},
          {"password", "pw"}, {"tags", {"t1"}}, {"totp", totp}};
}
json note(const std::string& title) { return {{"kind", "secure_note"}, {"title", title}, {"markdown", "m"}}; }

// Works out the code by calling the library directly, to compare with what the command answers.
// Both results are dereferenced unchecked, so pass only a secret that decodes and a supported
// algorithm. It reads the clock itself: with kLongPeriod (about 1.1e12 seconds) the present time
// falls in step 0, so a second passing between the two calls changes nothing.
std::string expected_code(std::string_view b32, std::uint8_t digits, std::uint64_t period, std::string_view alg) {
  auto secret = gorv::import::totp::decode_base32(b32);
  return gorv::import::totp::compute_totp_at(*secret, digits, period, alg,
                                            static_cast<std::uint64_t>(gorv::common::now_unix()))
      ->code;
}

// One vault serves the whole suite and items pile up in it from test to test. A test must
// therefore pick out its own rows by id or title and not count on an empty list or a total.
class ItemCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    session_ = new FfiSession(gorv::testing::ffi_api(), (dir_->path() / "vault.db").string());
    // Creating the account also leaves the vault unlocked, which is why no test in this suite
    // calls unlock.
    const json r = session_->ok("init_account", {{"email", "items@example.com"},
                                                 {"master_password", "correct horse battery staple 42"},
                                                 {"device_name", "test"}});
    ASSERT_TRUE(r.contains("secret_key")) << r.dump();
  }
  static void TearDownTestSuite() {
    // The session goes first because its database file lies inside the directory that is removed
    // next.
    delete session_;
    delete dir_;
  }
  const FfiSession& s() const { return *session_; }
  // No item_id is passed, so each call creates a new item and returns the id given to it.
  std::string put(const json& payload) { return s().ok("put_item", {{"payload", payload}})["item_id"]; }

  // The newest audit row's fields, as list_audit answers them.
  json newest_audit_row() const {
    const json r = s().ok("list_audit", {{"limit", 1}});
    // An empty log gives a null value, so a caller's comparison fails instead of indexing into an
    // empty array.
    return r["entries"].empty() ? json() : r["entries"][0];
  }

  // Static because GoogleTest builds a new fixture object for each test, while the vault has to
  // outlive them all.
  static TempDir* dir_;
  static FfiSession* session_;
};
TempDir* ItemCommands::dir_ = nullptr;
FfiSession* ItemCommands::session_ = nullptr;

}  // namespace

TEST_F(ItemCommands, SaveReadListDeleteRoundTrip) {
  // Only the secret is given; digits, period and algorithm are left for the reader of the payload
  // to fill in.
  const json payload = login("Round Trip", "alice", {{"secret_b32", "JBSWY3DP"}});
  const std::string id = put(payload);
  ASSERT_FALSE(id.empty());

  json got = s().ok("get_item", {{"item_id", id}});
  EXPECT_EQ(got["item_id"], id);
  EXPECT_EQ(got["payload"]["kind"], "login");
  EXPECT_EQ(got["payload"]["title"], "Round Trip");
  // The defaults come back as explicit values: 6 digits, 30 seconds, SHA1.
  EXPECT_EQ(got["payload"]["totp"], json::parse(R"({"secret_b32":"JBSWY3DP","digits":6,"period":30,"algorithm":"SHA1"})"));
  EXPECT_EQ(got["payload"]["notes"], nullptr);

  // Saving under the same id replaces the payload; a numeric id does not count.
  json changed = payload;
  changed["title"] = "Round Trip 2";
  EXPECT_EQ(s().ok("put_item", {{"item_id", id}, {"payload", changed}})["item_id"], id);
  EXPECT_EQ(s().ok("get_item", {{"item_id", id}})["payload"]["title"], "Round Trip 2");
  // A number in item_id is treated as if no id were given: the note is stored as a new item, and
  // the login is not overwritten.
  const std::string other = s().ok("put_item", {{"item_id", 42}, {"payload", note("Round Trip note")}})["item_id"];
  EXPECT_NE(other, id);

  // Returns the ids of the listed items whose title starts with "Round Trip". The prefix check
  // keeps out items of other tests in the shared vault, which matters for calls that pass no
  // query.
  auto ids = [&](const json& args) {
    std::vector<std::string> out;
    const json listed = s().ok("list_items", args);
    for (const auto& item : listed["items"])
      if (item["title"].get<std::string>().starts_with("Round Trip")) out.push_back(item["item_id"].get<std::string>());
    // Sorted on both sides, so the comparisons do not depend on the order in which the command
    // lists items.
    std::sort(out.begin(), out.end());
    return out;
  };
  std::vector<std::string> both{id, other};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(ids({{"query", "Round Trip"}}), both);
  EXPECT_EQ(ids({{"query", "Round Trip"}, {"kind", "login"}}), std::vector<std::string>{id});
  EXPECT_EQ(ids({{"query", "Round Trip"}, {"kind", "secure_note"}}), std::vector<std::string>{other});
  // The kind filter is case-sensitive, and an empty string is still a filter that matches no item.
  // Only a value of another type, such as the 5 below, is ignored.
  EXPECT_TRUE(ids({{"kind", "Login"}}).empty());
  EXPECT_TRUE(ids({{"kind", ""}}).empty());
  EXPECT_EQ(ids({{"query", "Round Trip"}, {"kind", 5}}), both);
  EXPECT_TRUE(ids({{"query", "no such title anywhere"}}).empty());

  // Only the renamed login contains this text; the other item is called "Round Trip note". That
  // makes the first entry the right one.
  const json summary = s().ok("list_items", {{"query", "Round Trip 2"}})["items"][0];
  EXPECT_EQ(summary["has_totp"], true);
  EXPECT_EQ(summary["username"], "alice");

  EXPECT_EQ(s().ok("delete_item", {{"item_id", id}}), json({{"deleted", true}}));
  EXPECT_EQ(s().error("get_item", {{"item_id", id}}), "item or vault not found: " + id);
  // Deleting twice is an error, not a silent success, and the message carries the id just as
  // get_item's does.
  EXPECT_EQ(s().error("delete_item", {{"item_id", id}}), "item or vault not found: " + id);
  EXPECT_EQ(ids({{"query", "Round Trip"}}), std::vector<std::string>{other});
}

TEST_F(ItemCommands, SavesAndDeletionsLeaveAuditRows) {
  // The quotes in the title check that it is escaped when it is written into the JSON text of
  // detail_json.
  const std::string id = put(note("Audited \"note\""));
  json row = newest_audit_row();
  EXPECT_EQ(row["actor"], "app");
  EXPECT_EQ(row["event_type"], "item_saved");
  EXPECT_EQ(row["item_id"], id);
  EXPECT_EQ(row["status_code"], 200);
  EXPECT_EQ(row["target_host"], nullptr);
  EXPECT_EQ(row["detail_json"], R"({"title":"Audited \"note\""})");

  s().ok("delete_item", {{"item_id", id}});
  row = newest_audit_row();
  EXPECT_EQ(row["event_type"], "item_deleted");
  EXPECT_EQ(row["item_id"], id);
  EXPECT_EQ(row["status_code"], 200);
  EXPECT_EQ(row["detail_json"], "{}");

  // A refused command leaves no row.
  const auto before = newest_audit_row()["seq"];
  s().error("delete_item", {{"item_id", id}});
  // This payload has a kind but no title, so it is refused on reading. The call above fails later,
  // at the lookup of an id already deleted. Neither may advance seq.
  s().error("put_item", {{"payload", {{"kind", "login"}}}});
  EXPECT_EQ(newest_audit_row()["seq"], before);
}

TEST_F(ItemCommands, ArgumentFaults) {
  EXPECT_EQ(s().error("get_item", {{"item_id", 5}}), "missing string argument `item_id`");
  // Null arguments behave like an empty object: the missing key is reported, not a malformed
  // request.
  EXPECT_EQ(s().error("get_item", nullptr), "missing string argument `item_id`");
  EXPECT_EQ(s().error("delete_item", json::object()), "missing string argument `item_id`");
  EXPECT_EQ(s().error("build_otpauth", {{"item_id", nullptr}}), "missing string argument `item_id`");
  EXPECT_EQ(s().error("parse_otpauth", json::object()), "missing string argument `uri`");
  EXPECT_EQ(s().error("compute_totp", {{"secret_b32", 1}}), "missing string argument `secret_b32`");
  // The payload reader's own message: an absent payload, an unknown kind.
  EXPECT_FALSE(s().error("put_item", json::object()).empty());
  // The refusal of an unknown kind names the accepted ones, so it is enough to look for one of
  // them in the text.
  EXPECT_NE(s().error("put_item", {{"payload", {{"kind", "card"}, {"title", "x"}}}}).find("secure_note"),
            std::string::npos);
}

TEST_F(ItemCommands, TotpListShowsEveryRowAndItsCode) {
  // Every field differs from its default, so a row that fell back to 6 digits, 30 seconds or SHA1
  // would fail below.
  const std::string good = put(login("List A", "a", {{"secret_b32", "JBFHX9CSUMMI2IFV"},
                                                    {"digits", 8}, {"period", kLongPeriod},
                                                    {"algorithm", "SHA256"}, {"issuer", "Acme"}}));
  // Saving does not decode the secret or refuse period 0. The trouble shows only when a code is
  // asked for.
  const std::string bad = put(login("List B", "b", {{"secret_b32", "not base32!"}, {"period", 0}}));
  const std::string refused = put(login("List C", "c", {{"secret_b32", "JBSWY3DP"}, {"algorithm", "MD5"}}));
  put(login("List D (no totp)", "d"));

  // Keyed by id because the list order is not fixed here and the shared vault may hold
  // authenticator items from other tests.
  std::map<std::string, json> rows;
  const json listed = s().ok("list_totp_items");
  for (const auto& row : listed["items"]) rows[row["item_id"].get<std::string>()] = row;
  // Must come before the lookups below: operator[] on a map would quietly insert a null row for a
  // missing id.
  ASSERT_TRUE(rows.count(good) && rows.count(bad) && rows.count(refused));
  for (const auto& [id, row] : rows) EXPECT_NE(row["title"], "List D (no totp)");

  const json& a = rows[good];
  EXPECT_EQ(a["title"], "List A");
  EXPECT_EQ(a["username"], "a");
  EXPECT_EQ(a["issuer"], "Acme");
  // No account was given in the payload, and the username is not put in its place.
  EXPECT_EQ(a["account"], nullptr);
  EXPECT_EQ(a["secret_b32"], "JBFHX9CSUMMI2IFV");
  EXPECT_EQ(a["digits"], 8);
  EXPECT_EQ(a["period"], kLongPeriod);
  EXPECT_EQ(a["algorithm"], "SHA256");
  EXPECT_EQ(a["tags"], json({"t1"}));
  EXPECT_EQ(a["code"], expected_code("JBFHX9CSUMMI2IFV", 8, kLongPeriod, "SHA256"));
  // The time left runs from 1 to the full period. At a step boundary it is the whole period, never
  // 0.
  EXPECT_GE(a["remaining_sec"].get<std::uint64_t>(), 1u);
  EXPECT_LE(a["remaining_sec"].get<std::uint64_t>(), kLongPeriod);

  // A secret that cannot be decoded still yields a row, with dashes for the code, so one bad item
  // does not fail the whole list. Period 0 is raised to 1, which leaves 1 as the only possible
  // remaining time.
  EXPECT_EQ(rows[bad]["code"], "------");
  EXPECT_EQ(rows[bad]["period"], 1);
  EXPECT_EQ(rows[bad]["remaining_sec"], 1);
  EXPECT_EQ(rows[bad]["secret_b32"], "not base32!");
  EXPECT_EQ(rows[refused]["code"], "------");
  // Without a code there is no countdown: the row reports the full default period of 30, whatever
  // the clock says.
  EXPECT_EQ(rows[refused]["remaining_sec"], 30);
}

TEST_F(ItemCommands, BuildOtpauthLink) {
  // The link shows several rules at once. The secret loses its space and is upper-cased, the empty
  // username becomes "user", the title stands in for the missing issuer, and the algorithm keeps
  // its lower case.
  const std::string id = put(login("My Site", "", {{"secret_b32", "jbsw y3dp"}, {"algorithm", "sha256"}}));
  EXPECT_EQ(s().ok("build_otpauth", {{"item_id", id}})["uri"],
            "otpauth://totp/My%20Site:user?secret=JBSWY3DP&issuer=My%20Site&algorithm=sha256&digits=6&period=30");
  // Three different refusals follow: an item that is not a login, a login without an
  // authenticator, and an id that does not exist.
  EXPECT_EQ(s().error("build_otpauth", {{"item_id", put(note("Not a login"))}}),
            "只有网页登录条目支持生成 2FA 二维码链接");
  EXPECT_EQ(s().error("build_otpauth", {{"item_id", put(login("No TOTP", "u"))}}), "该条目尚未配置 TOTP 密钥");
  EXPECT_EQ(s().error("build_otpauth", {{"item_id", "missing-id"}}), "item or vault not found: missing-id");
}

// No account is created here, so the store commands must refuse, while the commands that need only
// their arguments must still answer.
TEST(ItemCommandsLocked, StoreCommandsRefuseAndToolkitCommandsWork) {
  TempDir dir;
  FfiSession s(gorv::testing::ffi_api(), (dir.path() / "vault.db").string());
  // The id does not exist either, yet the lock is reported: it is checked before any lookup.
  EXPECT_EQ(s.error("get_item", {{"item_id", "x"}}), "vault is locked");
  EXPECT_EQ(s.error("delete_item", {{"item_id", "x"}}), "vault is locked");
  EXPECT_EQ(s.error("list_items"), "vault is locked");
  EXPECT_EQ(s.error("list_totp_items"), "vault is locked");
  EXPECT_EQ(s.error("build_otpauth", {{"item_id", "x"}}), "vault is locked");
  EXPECT_EQ(s.error("put_item", {{"payload", note("n")}}), "vault is locked");
  // The payload is read before the vault is looked at.
  EXPECT_NE(s.error("put_item", {{"payload", {{"kind", "secure_note"}}}}), "vault is locked");

  // compute_totp: digits keep their low 8 bits, period 0 reports 1, the
  // algorithm comes back as given.
  json r = s.ok("compute_totp", {{"secret_b32", "JBSWY3DP"}, {"digits", 262}, {"period", kLongPeriod}});
  // 262 is 256 + 6, so the low 8 bits leave 6 digits.
  EXPECT_EQ(r["code"], expected_code("JBSWY3DP", 6, kLongPeriod, "SHA1"));
  EXPECT_EQ(r["algorithm"], "SHA1");
  EXPECT_EQ(r["period"], kLongPeriod);
  // Spaces, case and the hyphen are overlooked when the algorithm is chosen, but the answer
  // repeats the text unchanged.
  r = s.ok("compute_totp", {{"secret_b32", "JBSWY3DP"}, {"digits", 8}, {"period", 0}, {"algorithm", " sha-512 "}});
  EXPECT_EQ(r["code"].get<std::string>().size(), 8u);
  EXPECT_EQ(r["period"], 1);
  EXPECT_EQ(r["remaining_sec"], 1);
  EXPECT_EQ(r["algorithm"], " sha-512 ");
  EXPECT_FALSE(r.contains("digits"));
  // Unusable values fall back to defaults instead of failing. 7.0 is a floating-point number, not
  // an integer, so 6 digits are used; -3 gives period 30 and the number 1 gives SHA1. Compare
  // period 0 above, which is a valid integer and becomes 1.
  r = s.ok("compute_totp", {{"secret_b32", "JBSWY3DP"}, {"digits", 7.0}, {"period", -3}, {"algorithm", 1}});
  EXPECT_EQ(r["code"].get<std::string>().size(), 6u);
  EXPECT_EQ(r["period"], 30);
  EXPECT_EQ(r["algorithm"], "SHA1");
  EXPECT_EQ(s.error("compute_totp", {{"secret_b32", "JBSW1"}}), "invalid base32 char `1`");
  // One base32 character carries 5 bits, less than a byte, so the text is valid but decodes to
  // nothing.
  EXPECT_EQ(s.error("compute_totp", {{"secret_b32", "J"}}), "empty TOTP secret");
  // The error shows the normalised name, MD5, whereas a successful answer echoes the caller's
  // spelling.
  EXPECT_EQ(s.error("compute_totp", {{"secret_b32", "JBSWY3DP"}, {"algorithm", "md5"}}),
            "unsupported TOTP algorithm `MD5`");

  // parse_otpauth answers the entries with their keys sorted.
  EXPECT_EQ(s.call_text(R"({"cmd":"parse_otpauth","args":{"uri":"otpauth://totp/Acme:alice?secret=jbswy3dp"}})"),
            R"j({"data":{"entries":[{"account":"alice","algorithm":"SHA1","digits":6,"issuer":"Acme",)j"
            R"j("period":30,"secret_b32":"JBSWY3DP","title":"Acme (alice)"}]},"ok":true})j");
  // The type is refused first; the one-letter secret, too short to give a byte, is not what gets
  // reported.
  EXPECT_EQ(s.error("parse_otpauth", {{"uri", "otpauth://hotp/x?secret=A"}}),
            "unsupported otpauth type `hotp` (only TOTP supported)");
}
