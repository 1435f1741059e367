/*
 * Pins the exact results of the URL parser, the form and percent coders and the relay address
 * cleaner. Tables of inputs are run in loops that print the input on a mismatch, so a failing row
 * can be found. Successful parses are compared component by component, and failed ones by their
 * full error text. The later tests cover the coders alone and then together with the parser.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/url.h"

using namespace gorv::common;

namespace {

struct Parsed {
  const char* input;
  const char* scheme;
  std::optional<std::string> host;
  std::optional<int> port;
  const char* path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

}  // namespace

TEST(Url, ComponentsOfTheLinksTheCoreReads) {
  const Parsed cases[] = {
      // Authenticator links: opaque host keeps its case, the label is a path.
      {"otpauth://totp/Acme:alice?secret=abc&issuer=Acme", "otpauth", "totp", {}, "/Acme:alice",
       "secret=abc&issuer=Acme", {}},
      {"OTPAUTH://TOTP/x", "otpauth", "TOTP", {}, "/x", {}, {}},
      {"otpauth://totp/Acme Inc:bob", "otpauth", "totp", {}, "/Acme%20Inc:bob", {}, {}},
      {"otpauth:totp?secret=a", "otpauth", {}, {}, "totp", "secret=a", {}},
      {"otpauth:///x", "otpauth", "", {}, "/x", {}, {}},
      {"otpauth-migration://offline?data=ab+c%2F", "otpauth-migration", "offline", {}, "", "data=ab+c%2F", {}},
      // Pairing links: empty path, fragment kept encoded.
      {"holdmeresync://pair?relay=https%3A%2F%2Fr&email=a%40b#GR1-abc", "holdmeresync", "pair", {}, "",
       "relay=https%3A%2F%2Fr&email=a%40b", "GR1-abc"},
      {"  gorvsync://pair#a b\t ", "gorvsync", "pair", {}, "", {}, "a%20b"},
      // Git remotes: special hosts are lower-cased, default ports dropped,
      // credentials and dot segments handled.
      {"https://User:pw@Example.COM:443/Owner/Repo.git/", "https", "example.com", {}, "/Owner/Repo.git/", {}, {}},
      {"ssh://git@Host.example:2222/o/r.git", "ssh", "Host.example", 2222, "/o/r.git", {}, {}},
      {"https://h/a/./b/../c", "https", "h", {}, "/a/c", {}, {}},
      {"http://h\\a\\b", "http", "h", {}, "/a/b", {}, {}},
      {"https://h", "https", "h", {}, "/", {}, {}},
      {"https:h/x", "https", "h", {}, "/x", {}, {}},
      {"http://0x7f.1/", "http", "127.0.0.1", {}, "/", {}, {}},
      {"http://[0:0::1]:8080/", "http", "[::1]", 8080, "/", {}, {}},
      {"http://[1:0:0:2:0:0:0:3]/", "http", "[1:0:0:2::3]", {}, "/", {}, {}},
      {"http://[::ffff:192.168.0.1]/", "http", "[::ffff:c0a8:1]", {}, "/", {}, {}},
      {"file:///tmp/repo", "file", "", {}, "/tmp/repo", {}, {}},
  };
  for (const auto& c : cases) {
    auto u = parse_url(c.input);
    // ASSERT leaves the test at the first input that fails to parse, so the lines below never read
    // a missing value.
    ASSERT_TRUE(u) << c.input << ": " << u.error();
    EXPECT_EQ(u->scheme, c.scheme) << c.input;
    EXPECT_EQ(u->host, c.host) << c.input;
    // Widened to an optional int to match the table. An explicit default port counts as none:
    // https with :443 expects no port, ssh with :2222 keeps it.
    EXPECT_EQ(u->port ? std::optional<int>(*u->port) : std::nullopt, c.port) << c.input;
    EXPECT_EQ(u->path, c.path) << c.input;
    EXPECT_EQ(u->query, c.query) << c.input;
    EXPECT_EQ(u->fragment, c.fragment) << c.input;
  }
}

TEST(Url, FaultsAreDescribedWithoutQuotingTheInput) {
  struct Case {
    const char* input;
    const char* error;
  };
  const Case cases[] = {
      {"", "relative URL without a base"},
      {"JBSWY3DPEHPK3PXP", "relative URL without a base"},
      {"1abc://x", "relative URL without a base"},
      {"otpauth://totp:99999/x?secret=SECRETX", "invalid port number"},
      {"otpauth://totp:12a/x", "invalid port number"},
      {"otpauth://to tp/x?secret=SECRETX", "invalid domain character"},
      {"otpauth://to|tp/x", "invalid domain character"},
      {"https://exa mple.com/", "invalid domain character"},
      {"https://?q", "empty host"},
      {"https://user@:1/", "empty host"},
      {"otpauth://user@/x", "empty host"},
      {"otpauth://:80/x", "empty host"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://[1::2::3]/", "invalid IPv6 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"https://b\xC3\xBC" "cher.example/", "invalid international domain name"},
  };
  for (const auto& c : cases) {
    auto u = parse_url(c.input);
    ASSERT_FALSE(u) << c.input;
    EXPECT_EQ(u.error(), c.error) << c.input;
    // Rows with a secret use this marker, so the check still guards against leaks if the expected
    // texts are edited.
    EXPECT_EQ(u.error().find("SECRETX"), std::string::npos);
  }
}

TEST(Url, NonAsciiAndSpacesArePercentEncodedPerComponent) {
  // One input puts the same two UTF-8 bytes in path, query and fragment, plus characters whose
  // treatment differs by component. The literal is split nowhere, since no hex digit follows an
  // escape.
  auto u = parse_url("otpauth://totp/caf\xC3\xA9?issuer=caf\xC3\xA9 x&q='\"#fr\xC3\xA9`");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->path, "/caf%C3%A9");
  // The double quote is encoded but the apostrophe is kept, as otpauth is not a special scheme.
  EXPECT_EQ(u->query, "issuer=caf%C3%A9%20x&q='%22");
  EXPECT_EQ(u->fragment, "fr%C3%A9%60");
  // Special schemes also encode the apostrophe in the query.
  EXPECT_EQ(parse_url("https://h/?a='")->query, "a=%27");
  // Serializing joins the stored components as they are; encoding them again would turn %C3 into
  // %25C3.
  EXPECT_EQ(u->serialize(), "otpauth://totp/caf%C3%A9?issuer=caf%C3%A9%20x&q='%22#fr%C3%A9%60");
}

TEST(Url, FormUrlencodedPairs) {
  using P = std::vector<std::pair<std::string, std::string>>;
  // The empty piece between && gives no pair, "c" gets an empty value and "=v" an empty name. A
  // plus becomes a space while %2B becomes a plus, and the malformed %zz and %4 stay as written.
  EXPECT_EQ(parse_form_urlencoded("a=1&&b=x+y%2By&c&=v&d=%zz%4"),
            (P{{"a", "1"}, {"b", "x y+y"}, {"c", ""}, {"", "v"}, {"d", "%zz%4"}}));
  // FF can't occur in UTF-8, so it turns into U+FFFD (EF BF BD), while the valid pair C3 A9 after
  // it survives.
  EXPECT_EQ(parse_form_urlencoded("k=%FF%C3%A9"), (P{{"k", "\xEF\xBF\xBD\xC3\xA9"}}));
  EXPECT_EQ(parse_form_urlencoded(""), P{});
  EXPECT_EQ(parse_url("otpauth://totp/x?secret=ab%20cd&issuer=A%26B")->query_pairs(),
            (P{{"secret", "ab cd"}, {"issuer", "A&B"}}));
  EXPECT_TRUE(parse_url("otpauth://totp/x")->query_pairs().empty());
}

TEST(Url, EncodersRoundTripThroughTheParser) {
  EXPECT_EQ(form_urlencode("https://relay.example:8443/a b*-._~@\xC3\xA9"),
            "https%3A%2F%2Frelay.example%3A8443%2Fa+b*-._%7E%40%C3%A9");
  // Holds the characters that would break a query if left bare: & splits pairs, = splits name from
  // value and + reads as a space.
  const std::string value = "a b&c=d+e/\xE4\xB8\xAD";
  auto u = parse_url("holdmeresync://pair?relay=" + form_urlencode(value));
  ASSERT_TRUE(u);
  // A single pair proves that the & inside the value did not split it.
  ASSERT_EQ(u->query_pairs().size(), 1u);
  EXPECT_EQ(u->query_pairs()[0].second, value);
  // Plain percent decoding takes hex digits in either case, and leaves the plus and the lone
  // percent sign alone, unlike form decoding.
  EXPECT_EQ(percent_decode_bytes("%41%4a%4A+%"), "AJJ+%");
  EXPECT_EQ(percent_encode("a b`\"", PercentEncodeSet::fragment), "a%20b%60%22");
  // A bare colon or @ would end the user name or the whole userinfo, so this set encodes both.
  EXPECT_EQ(percent_encode("a:b@c", PercentEncodeSet::userinfo), "a%3Ab%40c");
}

TEST(RelayUrl, CleaningTrimsThenDropsEveryTrailingSlash) {
  // The order shows in the first row: the outer spaces must go before the slashes are at the end
  // and can be dropped. There is no second trim afterwards.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  https://relay.example.com///  ", "https://relay.example.com"},
      {"https://relay.example.com/sync/", "https://relay.example.com/sync"},
      {"   ", ""},
      {"///", ""},
      {"https://r.example /", "https://r.example "},  // white space before a slash stays
      {"\u3000https://r.example/\u3000", "https://r.example"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(gorv::common::clean_relay_url(in), out) << "'" << in << "'";
}
