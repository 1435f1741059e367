/*
 * Checks pairing links in both directions: building one from a relay URL, an email and a secret
 * key, and parsing text back into those parts. The tests share one generated key, so expected
 * links are put together around it at run time. They go from a round trip, through spellings the
 * parser tolerates, to the error text of refused links.
 */
#include <gtest/gtest.h>

#include <string>

#include "crypto/secret_key.h"
#include "ffi/pairing.h"

using namespace gorv;
using namespace gorv::ffi;

namespace {
// Made once, during static initialisation, before the tests run; compare against this variable,
// not against a literal key.
const std::string kKey = crypto::SecretKey::generate().to_formatted_string();
}

TEST(PairingLink, BuildEncodesAndParsesBack) {
  const auto uri = build_pairing_uri("https://relay.example:8443/base", "a.b+c@example.com", kKey);
  // The '+' has to leave as %2B: a bare '+' around an email is lost in parsing, as "+second%40x+"
  // in the next test shows. The key follows '#' unescaped.
  const std::string text(common::view(uri));
  EXPECT_EQ(text, "holdmeresync://pair?relay=https%3A%2F%2Frelay.example%3A8443%2Fbase&email=a.b%2Bc%40example.com#" +
                      kKey);
  auto parsed = parse_pairing_uri(text);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->relay_url, "https://relay.example:8443/base");
  EXPECT_EQ(parsed->email, "a.b+c@example.com");
  EXPECT_EQ(common::view(parsed->secret_key), kKey);
}

TEST(PairingLink, ParseAcceptsVariants) {
  struct Case { std::string uri, relay, email; };
  const Case cases[] = {
      {"HOLDMERESYNC://pair?relay=https%3A%2F%2Fr.example%2F%2F&email=me%40x.test#" + kKey, "https://r.example",
       "me@x.test"},
      {"gorvsync://elsewhere/path?email=me@x.test&relay=http://r.example#" + kKey, "http://r.example", "me@x.test"},
      {"holdmeresync://pair?relay=r&email=first%40x&email=+second%40x+&other=1#" + kKey, "r", "second@x"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_pairing_uri("  " + c.uri + "\n");
    ASSERT_TRUE(parsed) << c.uri << ": " << parsed.error();
    EXPECT_EQ(parsed->relay_url, c.relay);
    EXPECT_EQ(parsed->email, c.email);
    EXPECT_EQ(common::view(parsed->secret_key), kKey);
  }
  // The key text comes back as it stood, not re-formatted.
  std::string lower = kKey;
  // The cast to unsigned char is needed because std::tolower is undefined for negative char
  // values.
  for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  auto parsed = parse_pairing_uri("holdmeresync://pair?relay=r&email=e#" + lower);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(common::view(parsed->secret_key), lower);
}

TEST(PairingLink, ParseErrorsInCheckOrder) {
  struct Case { std::string uri, error; };
  // The GR1-NOPE link also lacks a relay, yet the key error is reported, so the key is checked
  // before the parameters. A relay of "%2F%2F" decodes to slashes alone and counts as missing.
  const Case cases[] = {
      {"not a link", ""},  // prefix checked below
      {"https://pair?relay=r&email=e#" + kKey, "链接必须以 holdmeresync:// 开头"},
      {"holdmeresync://pair?relay=r&email=e", "配对链接缺少 #SecretKey 片段"},
      {"holdmeresync://pair?relay=r&email=e#   ", "配对链接缺少 #SecretKey 片段"},
      {"holdmeresync://pair?email=e#GR1-NOPE", "invalid secret key format or checksum"},
      {"holdmeresync://pair?relay=%2F%2F&email=e#" + kKey, "配对链接缺少 relay 或 email 参数"},
      {"holdmeresync://pair?relay=r&email=#" + kKey, "配对链接缺少 relay 或 email 参数"},
      {"holdmeresync://pair#" + kKey, "配对链接缺少 relay 或 email 参数"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_pairing_uri(c.uri);
    ASSERT_FALSE(parsed) << c.uri;
    // An empty expected text means only the prefix is fixed; the size check demands some detail
    // after it.
    if (c.error.empty()) {
      EXPECT_EQ(parsed.error().rfind("无效配对链接: ", 0), 0u) << parsed.error();
      EXPECT_GT(parsed.error().size(), std::string("无效配对链接: ").size());
    } else {
      EXPECT_EQ(parsed.error(), c.error) << c.uri;
    }
  }
}
