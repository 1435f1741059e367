/*
 * Checks the text, encoding, byte-layout, identifier and clock helpers against fixed inputs,
 * mostly with exact expected results. Valid input sits beside near misses, so both what the
 * decoders accept and what they refuse is pinned. The tests share no data and need no order; the
 * one that overrides the clock does so within a scope, then checks that real time is back.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/base64.h"
#include "common/bytes.h"
#include "common/clock.h"
#include "common/text.h"
#include "common/uuid.h"

using namespace gorv::common;

TEST(Text, TrimsUnicodeWhiteSpaceButNotZeroWidthOrBom) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"  a b \t\n", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},           // U+00A0, U+3000
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},       // U+200B is not white space
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},       // nor is U+FEFF
      {"\xE2\x80\xA8y\xE2\x80\xAF", "y"},       // U+2028, U+202F
      {"\xC2\x85", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Text, NormaliseFoldsAsciiOnly) {
  EXPECT_EQ(normalise("  Alice@Example.COM "), "alice@example.com");
  EXPECT_EQ(normalise("\xC3\x84" "Bc"), "\xC3\x84" "bc");  // Ä stays
  EXPECT_TRUE(ascii_iequals("GitHub.com", "github.COM"));
}

TEST(Text, Utf8ValidationAndLossyDecoding) {
  EXPECT_TRUE(is_valid_utf8("h\xC3\xA9llo \xF0\x9F\x94\x91"));
  // In order: an overlong slash, the surrogate U+D800, U+110000 just past the last code point, a
  // cut-off three-byte sequence, and a byte that UTF-8 never uses.
  for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\xFF"})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  // Maximal subparts: a truncated 3-byte sequence is one replacement.
  EXPECT_EQ(utf8_lossy("a\xE2\x82z"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(utf8_lossy("\xFF\xFE"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(count_code_points("h\xC3\xA9\xF0\x9F\x94\x91"), 3u);
}

TEST(Base64, StrictStandardAndUrlSafe) {
  EXPECT_EQ(b64_encode(std::string_view("foob")), "Zm9vYg==");
  EXPECT_TRUE(b64_decode("Zm9vYg=="));
  // `h` ends in 0001 where `g` ends in 0000, so `Zm9vYh==` is refused for non-zero bits that the
  // padding discards.
  for (const char* bad : {"Zm9vYg=", "Zm9vYh==", "Zm9v Yg==", "Zm9vYg", "Zm9vYg==\n"})
    EXPECT_FALSE(b64_decode(bad)) << bad;
  EXPECT_TRUE(b64_decode_trimmed(" Zm9vYg==\n"));
  // Three 0xFB bytes split into 62, 63, 47 and 59, which the standard alphabet writes as `+/v7`,
  // so this input exercises both symbols that the URL-safe form replaces.
  const std::string raw(32, '\xFB');
  const auto url = b64url_encode_nopad(as_bytes(raw));
  EXPECT_EQ(url.size(), 43u);
  EXPECT_EQ(url.find_first_of("+/="), std::string::npos);
  EXPECT_TRUE(b64url_decode_nopad(url));
  EXPECT_FALSE(b64url_decode_nopad(url + "="));
}

TEST(Bytes, BigEndianLayoutsAndHex) {
  std::string out;
  append_u16be(out, 0x0102);
  append_u64be(out, 1);
  append_lp(out, "ab");
  EXPECT_EQ(hex_encode(out), "01020000000000000001" "00000002" "6162");
  EXPECT_EQ(hex_decode("0aFF"), (std::vector<std::uint8_t>{0x0a, 0xff}));
  EXPECT_FALSE(hex_decode("abc"));
  EXPECT_FALSE(hex_decode("zz"));
}

TEST(Uuid7, FormatVersionAndVariant) {
  const auto a = uuid7(), b = uuid7();
  ASSERT_EQ(a.size(), 36u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a[14], '7');
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
  EXPECT_EQ(a, ascii_lower(a));
}

TEST(Clock, SeamCanBePinned) {
  {
    ScopedClock c(1700000000);
    EXPECT_EQ(now_unix(), 1700000000);
  }
  EXPECT_GT(now_unix(), 1700000000);
}
