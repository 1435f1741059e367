// The item and authenticator commands, driven through gorv_call as the app
// drives them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/bytes.h"
#include "common/clock.h"
#include "store/totp.h"
#include "support/ffi_client.h"

using gorv::testing::FfiSession;
using gorv::testing::TempDir;
using nlohmann::json;

namespace {

// A step so long that the code cannot change while a test runs.
constexpr std::uint64_t kLongPeriod = 1ull << 40;

json note(const std::string& title) { return {{"kind", "secure_note"}, {"title", title}, {"markdown", "m"}}; }

std::string expected_code(std::string_view b32, std::uint8_t digits, std::uint64_t period, std::string_view alg) {
  auto secret = gorv::store::totp::decode_base32(b32);
  return gorv::store::totp::compute_totp_at(*secret, digits, period, alg,
                                            static_cast<std::uint64_t>(gorv::common::now_unix()))
      ->code;
}

}  // namespace

TEST(ItemCommandsLocked, StoreCommandsRefuseAndToolkitCommandsWork) {
  TempDir dir;
  FfiSession s(gorv::testing::ffi_api(), (dir.path() / "vault.db").string());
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
  EXPECT_EQ(r["code"], expected_code("JBSWY3DP", 6, kLongPeriod, "SHA1"));
  EXPECT_EQ(r["algorithm"], "SHA1");
  EXPECT_EQ(r["period"], kLongPeriod);
  r = s.ok("compute_totp", {{"secret_b32", "JBSWY3DP"}, {"digits", 8}, {"period", 0}, {"algorithm", " sha-512 "}});
  EXPECT_EQ(r["code"].get<std::string>().size(), 8u);
  EXPECT_EQ(r["period"], 1);
  EXPECT_EQ(r["remaining_sec"], 1);
  EXPECT_EQ(r["algorithm"], " sha-512 ");
  EXPECT_FALSE(r.contains("digits"));
  r = s.ok("compute_totp", {{"secret_b32", "JBSWY3DP"}, {"digits", 7.0}, {"period", -3}, {"algorithm", 1}});
  EXPECT_EQ(r["code"].get<std::string>().size(), 6u);
  EXPECT_EQ(r["period"], 30);
  EXPECT_EQ(r["algorithm"], "SHA1");
  EXPECT_EQ(s.error("compute_totp", {{"secret_b32", "JBSW1"}}), "invalid base32 char `1`");
  EXPECT_EQ(s.error("compute_totp", {{"secret_b32", "J"}}), "empty TOTP secret");
  EXPECT_EQ(s.error("compute_totp", {{"secret_b32", "JBSWY3DP"}, {"algorithm", "md5"}}),
            "unsupported TOTP algorithm `MD5`");

  // parse_otpauth answers the entries with their keys sorted.
  EXPECT_EQ(s.call_text(R"({"cmd":"parse_otpauth","args":{"uri":"otpauth://totp/Acme:alice?secret=jbswy3dp"}})"),
            R"j({"data":{"entries":[{"account":"alice","algorithm":"SHA1","digits":6,"issuer":"Acme",)j"
            R"j("period":30,"secret_b32":"JBSWY3DP","title":"Acme (alice)"}]},"ok":true})j");
  EXPECT_EQ(s.error("parse_otpauth", {{"uri", "otpauth://hotp/x?secret=A"}}),
            "unsupported otpauth type `hotp` (only TOTP supported)");
}
