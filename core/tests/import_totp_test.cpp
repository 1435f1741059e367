#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/bytes.h"
#include "common/clock.h"
#include "common/url.h"
#include "import/totp.h"
#include "records/records.h"

using namespace gorv::import::totp;
using gorv::common::as_bytes;

namespace {

std::string decoded(std::string_view b32) {
  auto r = decode_base32(b32);
  if (!r) return "error: " + r.error();
  return std::string(r->begin(), r->end());
}

// --- a tiny protobuf writer for migration payloads -------------------------

void varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}
std::string len_field(int field, std::string_view bytes) {
  std::string out;
  varint(out, static_cast<std::uint64_t>(field) << 3 | 2);
  varint(out, bytes.size());
  out.append(bytes);
  return out;
}
std::string int_field(int field, std::uint64_t v) {
  std::string out;
  varint(out, static_cast<std::uint64_t>(field) << 3);
  varint(out, v);
  return out;
}
std::string migration_link(std::string_view payload) {
  return "otpauth-migration://offline?data=" + gorv::common::form_urlencode(gorv::common::b64_encode(payload));
}

}  // namespace

// --- codes -------------------------------------------------------------------

TEST(TotpCodes, AgreeWithTheRfc6238Vectors) {
  const std::string sha1_key = "12345678901234567890";
  const std::string sha256_key = "12345678901234567890123456789012";
  const std::string sha512_key = "1234567890123456789012345678901234567890123456789012345678901234";
  struct Case {
    std::uint64_t t;
    const char *sha1, *sha256, *sha512;
  };
  const Case cases[] = {
      {59, "94287082", "46119246", "90693936"},
      {1111111109, "07081804", "68084774", "25091201"},
      {1111111111, "14050471", "67062674", "99943326"},
      {1234567890, "89005924", "91819424", "93441116"},
      {2000000000, "69279037", "90698825", "38618901"},
      {20000000000, "65353130", "77737706", "47863826"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compute_totp_at(as_bytes(sha1_key), 8, 30, "SHA1", c.t)->code, c.sha1) << c.t;
    EXPECT_EQ(compute_totp_at(as_bytes(sha256_key), 8, 30, "SHA256", c.t)->code, c.sha256) << c.t;
    EXPECT_EQ(compute_totp_at(as_bytes(sha512_key), 8, 30, "SHA512", c.t)->code, c.sha512) << c.t;
  }
}

TEST(TotpCodes, KeysOfEveryLengthMatchAReferenceHmac) {
  // Key lengths around both block sizes (64 and 128 bytes): longer keys are
  // hashed first, shorter ones zero-padded.
  struct Alg {
    const char* name;
    const EVP_MD* md;
  };
  const Alg algs[] = {{"SHA1", EVP_sha1()}, {"SHA256", EVP_sha256()}, {"SHA512", EVP_sha512()}};
  for (std::size_t len : {0, 1, 20, 63, 64, 65, 100, 127, 128, 129, 300}) {
    std::vector<std::uint8_t> key(len);
    for (std::size_t i = 0; i < len; ++i) key[i] = static_cast<std::uint8_t>(i * 37 + 11);
    for (const auto& a : algs) {
      const std::uint64_t t = 1700000000;
      std::uint8_t counter[8];
      for (int i = 0; i < 8; ++i) counter[i] = static_cast<std::uint8_t>((t / 30) >> (56 - 8 * i));
      unsigned char mac[EVP_MAX_MD_SIZE];
      unsigned int mac_len = 0;
      static const unsigned char none = 0;
      ASSERT_NE(HMAC(a.md, len ? key.data() : &none, static_cast<int>(len), counter, 8, mac, &mac_len), nullptr);
      const std::size_t off = mac[mac_len - 1] & 0x0F;
      const std::uint32_t bin = (static_cast<std::uint32_t>(mac[off] & 0x7F) << 24) | (mac[off + 1] << 16) |
                                (mac[off + 2] << 8) | mac[off + 3];
      char want[16];
      std::snprintf(want, sizeof want, "%08u", bin % 100000000u);
      EXPECT_EQ(compute_totp_at(key, 8, 30, a.name, t)->code, want) << a.name << " key length " << len;
    }
  }
}

TEST(TotpCodes, DigitsPeriodAndRemainingSeconds) {
  const std::string key = "12345678901234567890";
  struct Case {
    std::uint8_t digits;
    std::uint64_t period, t;
    const char* code;
    std::uint64_t remaining;
  };
  const Case cases[] = {
      {8, 30, 59, "94287082", 1},
      {8, 30, 60, nullptr, 30},
      {6, 30, 1111111109, "081804", 1},  // leading zero kept
      {5, 30, 1111111109, "081804", 1},  // below 6 counts as 6
      {0, 30, 1111111109, "081804", 1},
      {10, 30, 1111111109, "07081804", 1},
      {7, 30, 1111111109, "7081804", 1},
      {6, 0, 12345, nullptr, 1},  // period 0 is a one-second step
  };
  for (const auto& c : cases) {
    auto r = compute_totp_at(as_bytes(key), c.digits, c.period, "SHA1", c.t);
    ASSERT_TRUE(r) << r.error();
    if (c.code) {
      EXPECT_EQ(r->code, c.code) << c.t;
    }
    EXPECT_EQ(r->remaining_sec, c.remaining) << c.t;
  }
  // With period 0 the code is that of period 1 and changes every second.
  EXPECT_EQ(compute_totp_at(as_bytes(key), 6, 0, "SHA1", 1000)->code,
            compute_totp_at(as_bytes(key), 6, 1, "SHA1", 1000)->code);
  EXPECT_NE(compute_totp_at(as_bytes(key), 8, 0, "SHA1", 1000)->code,
            compute_totp_at(as_bytes(key), 8, 0, "SHA1", 1001)->code);
}

TEST(TotpCodes, AlgorithmNames) {
  const std::string key = "12345678901234567890123456789012";
  const auto expected = compute_totp_at(as_bytes(key), 8, 30, "SHA256", 59)->code;
  for (const char* name : {" sha-256 ", "Sha256", "SHA-256"})
    EXPECT_EQ(compute_totp_at(as_bytes(key), 8, 30, name, 59)->code, expected) << name;
  EXPECT_EQ(compute_totp_at(as_bytes("12345678901234567890"), 8, 30, "", 59)->code, "94287082");
  EXPECT_EQ(compute_totp_at(as_bytes(key), 8, 30, " md5 ", 59).error(), "unsupported TOTP algorithm `MD5`");
  EXPECT_EQ(compute_totp_at(as_bytes(key), 8, 30, "SHA 256", 59).error(), "unsupported TOTP algorithm `SHA 256`");
}

TEST(TotpCodes, CurrentCodeFromABase32Secret) {
  gorv::common::ScopedClock clock(59);
  auto r = compute_totp_code("gezd gnbv-gy3t qojq gezd gnbv gy3t qojq==", 8, 30, "SHA1");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->code, "94287082");
  EXPECT_EQ(r->remaining_sec, 1u);
  EXPECT_EQ(compute_totp_code("A", 6, 30, "SHA1").error(), "empty TOTP secret");
  EXPECT_EQ(compute_totp_code("", 6, 30, "SHA1").error(), "empty TOTP secret");
  EXPECT_EQ(compute_totp_code("GEZ1", 6, 30, "SHA1").error(), "invalid base32 char `1`");
  EXPECT_EQ(compute_totp_code("GEZDGNBV", 6, 30, "md5").error(), "unsupported TOTP algorithm `MD5`");
}

// --- base32 and percent-encoding --------------------------------------------

TEST(Base32, Rfc4648VectorsBothWays) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},          {"f", "MY"},           {"fo", "MZXQ"},           {"foo", "MZXW6"},
      {"foob", "MZXW6YQ"}, {"fooba", "MZXW6YTB"}, {"foobar", "MZXW6YTBOI"},
  };
  for (auto [plain, b32] : vectors) {
    EXPECT_EQ(encode_base32(as_bytes(plain)), b32);
    EXPECT_EQ(decoded(b32), plain);
  }
}

TEST(Base32, AcceptedSpellingsAndRefusedCharacters) {
  struct Case {
    const char* in;
    const char* out;  // decoded bytes, or "error: ..."
  };
  const Case cases[] = {
      {"mzxw6ytboi", "foobar"},
      {"MZXW-6YTB OI======", "foobar"},
      {"\tMZ XW\n6YTBOI\xE3\x80\x80", "foobar"},  // U+3000 is white space too
      {"M", ""},                                  // left-over bits dropped
      {"MZXW6YTBO1", "error: invalid base32 char `1`"},
      {"MZ0", "error: invalid base32 char `0`"},
      {"MZ8", "error: invalid base32 char `8`"},
      {"steam://MZXW6", "error: invalid base32 char `:`"},
      {"MZ\xC3\xA9", "error: invalid base32 char `\xC3\xA9`"},
      {"MZ\xFF", "error: invalid base32 char `\xEF\xBF\xBD`"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(c.in), c.out) << c.in;

  EXPECT_EQ(normalize_base32("mzxw-6ytb oi=").value(), "MZXW6YTBOI");
  EXPECT_EQ(normalize_base32("  ").error(), "empty Base32 TOTP secret");
  EXPECT_EQ(normalize_base32("A=").error(), "empty Base32 TOTP secret");
  // A last group that is not a full byte is canonicalised, not kept.
  EXPECT_EQ(normalize_base32("MZXW7").value(), "MZXW6");
}

TEST(Base32, PercentEncodingOfComponents) {
  EXPECT_EQ(percent_encode_component("Acme Inc"), "Acme%20Inc");
  EXPECT_EQ(percent_encode_component("a-._~:/?#&=+@"), "a-._~%3A%2F%3F%23%26%3D%2B%40");
  EXPECT_EQ(percent_encode_component("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(percent_decode("Acme%20Inc%3a%zz+%4"), "Acme Inc:%zz+%4");
  EXPECT_EQ(percent_decode("%C3%A9%FF"), "\xC3\xA9\xEF\xBF\xBD");
}

// --- otpauth links --------------------------------------------------------------

TEST(AuthenticatorInput, OtpauthLinks) {
  struct Case {
    const char* uri;
    const char* title;
    std::optional<std::string> issuer, account;
    const char* secret;
    int digits;
    std::uint64_t period;
    const char* algorithm;
  };
  const Case cases[] = {
      {"  otpauth://totp/Acme:alice?secret=jbsw%20y3dp&issuer=Acme \n", "Acme (alice)", "Acme", "alice", "JBSWY3DP",
       6, 30, "SHA1"},
      {"OTPAUTH://TOTP/x?SECRET=JBSWY3DP&Issuer=I&ALGORITHM=sha512&Digits=8&PERIOD=60", "I (x)", "I", "x",
       "JBSWY3DP", 8, 60, "SHA512"},
      {"otpauth://totp/alice?secret=JBSWY3DP&issuer=ALICE", "ALICE", "ALICE", "alice", "JBSWY3DP", 6, 30, "SHA1"},
      {"otpauth://totp/Acme:?secret=JBSWY3DP", "Acme", "Acme", {}, "JBSWY3DP", 6, 30, "SHA1"},
      {"otpauth://totp/?secret=JBSWY3DP", "2FA 验证码", {}, {}, "JBSWY3DP", 6, 30, "SHA1"},
      {"otpauth://totp/%20:%20?secret=JBSWY3DP&issuer=%20", "2FA 验证码", {}, {}, "JBSWY3DP", 6, 30, "SHA1"},
      {"otpauth://totp/bob?secret=JBSWY3DP", "bob", {}, "bob", "JBSWY3DP", 6, 30, "SHA1"},
      // The query issuer beats the label's; the label splits at its first ':'.
      {"otpauth://totp/Old%20Co:a:b?issuer=New+Co&secret=JBSWY3DP", "New Co (a:b)", "New Co", "a:b", "JBSWY3DP", 6,
       30, "SHA1"},
      {"otpauth://totp/x?secret=JBSWY3DP&algorithm=SHA-256", "x", {}, "x", "JBSWY3DP", 6, 30, "SHA1"},
      {"otpauth://totp/x?secret=JBSWY3DP&algorithm=MD5&algorithm=%20sha256%20", "x", {}, "x", "JBSWY3DP", 6, 30,
       "SHA256"},
      {"otpauth://totp/x?secret=JBSWY3DP&digits=10&period=0", "x", {}, "x", "JBSWY3DP", 8, 30, "SHA1"},
      {"otpauth://totp/x?secret=JBSWY3DP&digits=4&period=-5", "x", {}, "x", "JBSWY3DP", 6, 30, "SHA1"},
      {"otpauth://totp/x?secret=JBSWY3DP&digits=300&period=%2B45", "x", {}, "x", "JBSWY3DP", 6, 45, "SHA1"},
      {"otpauth://totp/x?secret=JBSWY3DP&digits=%208&period=18446744073709551616", "x", {}, "x", "JBSWY3DP", 6, 30,
       "SHA1"},
      {"otpauth://totp/x?secret=JBSWY3DP&digits=7&digits=six", "x", {}, "x", "JBSWY3DP", 7, 30, "SHA1"},
      // An empty authority counts as totp.
      {"otpauth:///x?secret=JBSWY3DP&counter=3&image=y", "x", {}, "x", "JBSWY3DP", 6, 30, "SHA1"},
  };
  for (const auto& c : cases) {
    auto r = parse_otpauth_uri(c.uri);
    ASSERT_TRUE(r) << c.uri << ": " << r.error();
    ASSERT_EQ(r->size(), 1u);
    const auto& e = r->front();
    EXPECT_EQ(e.title, c.title) << c.uri;
    EXPECT_EQ(e.issuer, c.issuer) << c.uri;
    EXPECT_EQ(e.account, c.account) << c.uri;
    EXPECT_EQ(e.secret_b32, c.secret) << c.uri;
    EXPECT_EQ(e.digits, c.digits) << c.uri;
    EXPECT_EQ(e.period, c.period) << c.uri;
    EXPECT_EQ(e.algorithm, c.algorithm) << c.uri;
  }
}

TEST(AuthenticatorInput, RefusedInputs) {
  struct Case {
    const char* input;
    const char* error;
  };
  const Case cases[] = {
      {" \t\xE3\x80\x80", "empty 2FA input"},
      {"otpauth://HOTP/x?secret=JBSWY3DP", "unsupported otpauth type `hotp` (only TOTP supported)"},
      {"otpauth://totp/x?issuer=A", "missing `secret` in otpauth URI"},
      {"otpauth://totp/x?Secret=", "empty Base32 TOTP secret"},
      {"otpauth://totp/x?secret=JBSW1", "invalid base32 char `1`"},
      {"otpauth://totp:99999/x?secret=JBSWY3DP", "invalid otpauth URL: invalid port number"},
      {"otpauth://to tp/x?secret=JBSWY3DP", "invalid otpauth URL: invalid domain character"},
      {"Steam://JBSWY3DP", "invalid base32 char `:`"},
      {"steam://", "empty Base32 TOTP secret"},
      {"otpauth-migration://offline?Data=CgA", "missing `data` parameter in otpauth-migration URI"},
      {"otpauth-migration://:x/", "invalid migration URL: empty host"},
      {"otpauth-migration://offline?data=%21%21", "invalid base64 migration payload: Invalid symbol at offset 0"},
      {"otpauth-migration://offline?data=Q%3DQ", "invalid base64 migration payload: Invalid padding"},
      {"otpauth-migration://offline?data=", "no TOTP entries found in otpauth-migration payload"},
  };
  for (const auto& c : cases) {
    auto r = parse_otpauth_uri(c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error(), c.error) << c.input;
  }
}

TEST(AuthenticatorInput, SteamLinksAndBareSecrets) {
  auto steam = parse_otpauth_uri("steam://jbsw y3dp");
  ASSERT_TRUE(steam) << steam.error();
  EXPECT_EQ(to_json(steam->front()), nlohmann::json::parse(R"({"title":"Steam Guard","issuer":"Steam",
      "account":null,"secret_b32":"JBSWY3DP","digits":6,"period":30,"algorithm":"SHA1"})"));

  auto bare = parse_otpauth_uri("  jbsw-y3dp ehpk 3pxp  ");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(to_json(bare->front()), nlohmann::json::parse(R"({"title":"2FA 密钥","issuer":null,
      "account":null,"secret_b32":"JBSWY3DPEHPK3PXP","digits":6,"period":30,"algorithm":"SHA1"})"));
}

// --- migration payloads --------------------------------------------------------

TEST(AuthenticatorInput, MigrationPayloadKeepsOnlyTotpEntries) {
  const std::string secret = "\x01\x02\x03\x04\x05\xFB\xFF";
  const std::string hotp = len_field(1, secret) + len_field(2, "hotp-acct") + int_field(6, 1);
  const std::string totp = len_field(1, secret) + len_field(2, "Acme:bob") + len_field(3, "") + int_field(4, 2) +
                           int_field(5, 2) + int_field(6, 2) + int_field(9, 7);
  const std::string payload = len_field(1, hotp) + len_field(1, totp) + int_field(2, 1) + int_field(3, 1) +
                              len_field(7, "batch");

  auto r = parse_otpauth_uri(migration_link(payload));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 1u);
  const auto& e = r->front();
  EXPECT_EQ(e.title, "Acme (bob)");
  EXPECT_EQ(e.issuer, "Acme");
  EXPECT_EQ(e.account, "bob");
  EXPECT_EQ(e.secret_b32, "AEBAGBAF7P7Q");  // RFC 4648 base32 of the bytes, unpadded
  EXPECT_EQ(e.algorithm, "SHA256");
  EXPECT_EQ(e.digits, 8);
  EXPECT_EQ(e.period, 30u);

  EXPECT_EQ(parse_otpauth_uri(migration_link(len_field(1, hotp))).error(),
            "no TOTP entries found in otpauth-migration payload");
}

TEST(AuthenticatorInput, MigrationEntryFields) {
  const std::string s = len_field(1, "\x10\x20\x30");
  struct Case {
    std::string entry;
    const char* title;
    std::optional<std::string> issuer, account;
    const char* algorithm;
  };
  const Case cases[] = {
      {s, "Google Authenticator", {}, {}, "SHA1"},
      {s + len_field(3, " Corp ") + len_field(2, "x:alice"), "Corp (alice)", "Corp", "alice", "SHA1"},
      {s + len_field(3, "corp") + len_field(2, "CORP"), "corp", "corp", "CORP", "SHA1"},
      {s + len_field(2, "solo") + int_field(4, 3), "solo", {}, "solo", "SHA512"},
      {s + len_field(2, "Acme:") + int_field(4, 4) + int_field(4, 1), "Acme", "Acme", {}, "SHA1"},  // MD5 maps to SHA1
      {s + len_field(2, "a\xFF"), "a\xEF\xBF\xBD", {}, "a\xEF\xBF\xBD", "SHA1"},
      // The last occurrence of a field counts.
      {len_field(2, "first") + s + len_field(2, "second"), "second", {}, "second", "SHA1"},
      // A wire type 3 stops the entry; what was read so far stands.
      {s + len_field(2, "kept") + std::string("\x0B") + len_field(2, "lost"), "kept", {}, "kept", "SHA1"},
      // Known field numbers with another wire type are skipped, and a skip
      // running past the end ends the entry.
      {s + int_field(2, 5) + len_field(4, "zz") + len_field(2, "n") + std::string("\x39\x01\x02"), "n", {}, "n",
       "SHA1"},
      {s + len_field(2, "n") + std::string("\x1A\x7F"), "error: truncated otp issuer", {}, {}, ""},
      {s + std::string("\x12\x05" "ab"), "error: truncated otp name", {}, {}, ""},
      {std::string("\x0A\x09" "abc"), "error: truncated otp secret", {}, {}, ""},
      {s + std::string("\x20"), "error: unexpected EOF reading varint", {}, {}, ""},
  };
  for (const auto& c : cases) {
    auto r = parse_otpauth_uri(migration_link(len_field(1, c.entry)));
    if (std::string_view(c.title).starts_with("error: ")) {
      ASSERT_FALSE(r) << c.title;
      EXPECT_EQ("error: " + r.error(), c.title);
      continue;
    }
    ASSERT_TRUE(r) << c.title << ": " << r.error();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(r->front().title, c.title);
    EXPECT_EQ(r->front().issuer, c.issuer) << c.title;
    EXPECT_EQ(r->front().account, c.account) << c.title;
    EXPECT_EQ(r->front().algorithm, c.algorithm) << c.title;
    EXPECT_EQ(r->front().secret_b32, "CAQDA") << c.title;
  }
}

TEST(AuthenticatorInput, MigrationPayloadLevelRules) {
  const std::string entry = len_field(1, len_field(1, "\x10\x20\x30") + len_field(2, "n"));
  struct Case {
    std::string payload;
    const char* error;  // nullptr: one entry comes out
  };
  const Case cases[] = {
      {std::string("\x0A\x00", 2) + entry, nullptr},                        // empty entry skipped
      {entry + std::string("\x11") + "1234567", nullptr},                   // fixed64 past the end ends the walk
      {entry + std::string("\x15\x01\x02\x03\x04") + entry.substr(0, 0), nullptr},
      {entry + std::string("\x0A\x7F"), "truncated migration entry"},
      {entry + std::string("\x12\x05" "ab"), "truncated migration payload field"},
      {entry + std::string("\x0B"), "unsupported wire type in migration protobuf"},
      {entry + std::string("\x0F"), "unsupported wire type in migration protobuf"},
      {entry + std::string("\x08\xFF"), "unexpected EOF reading varint"},
      {entry + std::string("\x0A\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01"), "truncated migration entry"},
      {std::string("\x12\x01"), "truncated migration payload field"},
  };
  for (const auto& c : cases) {
    auto r = parse_otpauth_uri(migration_link(c.payload));
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->size(), 1u);
    } else {
      ASSERT_FALSE(r) << c.error;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(AuthenticatorInput, MigrationBase64Spellings) {
  // Bytes chosen so that the standard alphabet needs '+' and '/'.
  const std::string entry = len_field(1, std::string("\xFB\xEF\xBE\xFF\xFF\xFB", 6)) + len_field(2, "n");
  const std::string payload = len_field(1, entry);
  const std::string b64 = gorv::common::b64_encode(payload);
  ASSERT_NE(b64.find('+'), std::string::npos);
  ASSERT_NE(b64.find('/'), std::string::npos);

  std::string urlsafe = gorv::common::b64url_encode_nopad(as_bytes(payload));
  const std::string spellings[] = {
      gorv::common::form_urlencode(b64),
      b64,  // unencoded: form decoding turns its '+' into blanks
      urlsafe,
      "%20" + urlsafe + "%0A",
  };
  for (const auto& data : spellings) {
    auto r = parse_otpauth_uri("OTPAUTH-MIGRATION://offline?x=1&data=" + data + "&data=AAAA");
    ASSERT_TRUE(r) << data << ": " << r.error();
    EXPECT_EQ(r->front().secret_b32, "7PX357777M");
  }
}

TEST(AuthenticatorInput, Varints) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::size_t pos;
    std::optional<std::uint64_t> value;
    std::size_t next;
    const char* error;
  };
  const Case cases[] = {
      {{0x01}, 0, 1, 1, nullptr},
      {{0x02}, 0, 2, 1, nullptr},
      {{0xAC, 0x02}, 0, 300, 2, nullptr},
      {{0x00, 0x96, 0x01}, 1, 150, 3, nullptr},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, 0, 0xFFFFFFFFFFFFFFFFull, 10, nullptr},
      // The tenth byte adds only bit 63.
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7E}, 0, 0, 10, nullptr},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80}, 0, {}, 0, "malformed varint"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, 0, 0x7FFFFFFFFFFFFFFFull, 10, nullptr},
      {{0x80}, 0, {}, 0, "unexpected EOF reading varint"},
      {{}, 0, {}, 0, "unexpected EOF reading varint"},
      {{0x01}, 1, {}, 0, "unexpected EOF reading varint"},
  };
  for (const auto& c : cases) {
    auto r = read_varint(c.bytes, c.pos);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->value, *c.value);
      EXPECT_EQ(r->next, c.next);
    }
  }
}


// --- links out -------------------------------------------------------------------

TEST(OtpauthBuilding, FallbacksAndEncoding) {
  using gorv::records::TotpConfig;
  auto cfg = [](std::string secret, std::uint8_t digits, std::uint64_t period, std::string alg,
                std::optional<std::string> issuer, std::optional<std::string> account) {
    TotpConfig c;
    c.secret_b32 = std::move(secret);
    c.digits = digits;
    c.period = period;
    c.algorithm = std::move(alg);
    c.issuer = std::move(issuer);
    c.account = std::move(account);
    return c;
  };
  struct Case {
    const char* title;
    const char* account;
    TotpConfig config;
    const char* uri;
  };
  const Case cases[] = {
      {"Acme", "", cfg("JBSWY3DP", 6, 30, "SHA1", {}, {}),
       "otpauth://totp/Acme:user?secret=JBSWY3DP&issuer=Acme&algorithm=SHA1&digits=6&period=30"},
      {"My Site", " ", cfg("jbsw y3dp-ehpk=", 4, 0, " sha256 ", {}, {}),
       "otpauth://totp/My%20Site:user?secret=JBSWY3DPEHPK=&issuer=My%20Site&algorithm=sha256&digits=6&period=1"},
      {"T", "bob@x", cfg("A", 12, 60, "", " ", "\t"),
       "otpauth://totp/T:bob%40x?secret=A&issuer=T&algorithm=SHA1&digits=8&period=60"},
      {"T", "bob", cfg("A", 7, 30, "SHA512", " Acme ", " carol "),
       "otpauth://totp/%20Acme%20:%20carol%20?secret=A&issuer=%20Acme%20&algorithm=SHA512&digits=7&period=30"},
      {"caf\xC3\xA9", "", cfg("A", 6, 30, "SHA1", {}, {}),
       "otpauth://totp/caf%C3%A9:user?secret=A&issuer=caf%C3%A9&algorithm=SHA1&digits=6&period=30"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_otpauth_uri(c.title, c.account, c.config), c.uri);
}

TEST(OtpauthBuilding, BuiltLinksReadBack) {
  gorv::records::TotpConfig c;
  c.secret_b32 = "jbsw y3dp";
  c.digits = 8;
  c.period = 45;
  c.algorithm = "SHA256";
  c.issuer = "Acme & Co";
  c.account = "al:ice";
  auto r = parse_otpauth_uri(build_otpauth_uri("ignored", "ignored", c));
  ASSERT_TRUE(r) << r.error();
  const auto back = to_totp_config(r->front());
  EXPECT_EQ(back.secret_b32, "JBSWY3DP");
  EXPECT_EQ(back.digits, 8);
  EXPECT_EQ(back.period, 45u);
  EXPECT_EQ(back.algorithm, "SHA256");
  EXPECT_EQ(back.issuer, "Acme & Co");
  EXPECT_EQ(back.account, "al:ice");
  EXPECT_EQ(r->front().title, "Acme & Co (al:ice)");
}
