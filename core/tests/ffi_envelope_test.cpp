#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "ffi/envelope.h"
#include "ffi/request.h"

using nlohmann::json;
using namespace gorv::ffi;

TEST(FfiEnvelope, RepliesAreCompactSortedAndRawUtf8) {
  struct Case {
    CommandResult result;
    std::string text;
  };
  Case cases[] = {
      {json{{"locked", true}}, R"({"data":{"locked":true},"ok":true})"},
      {json{{"z", 1}, {"a", {{"y", json::array({json{{"b", 2}, {"B", 3}}})}}}},
       R"({"data":{"a":{"y":[{"B":3,"b":2}]},"z":1},"ok":true})"},
      // Byte order: upper case, then "_", then lower case, then non-ASCII.
      {json{{"\xC3\xA9", 1}, {"a", 2}, {"_", 3}, {"Z", 4}}, "{\"data\":{\"Z\":4,\"_\":3,\"a\":2,\"\xC3\xA9\":1},\"ok\":true}"},
      {json{{"t", "\xE5\xAF\x86/\x7f\b\f\n\r\t\x01\"\\"}},
       "{\"data\":{\"t\":\"\xE5\xAF\x86/\x7f\\b\\f\\n\\r\\t\\u0001\\\"\\\\\"},\"ok\":true}"},
      {json{{"n", std::string("a\0b", 3)}}, R"({"data":{"n":"a\u0000b"},"ok":true})"},
      {std::unexpected(std::string("vault is locked")), R"({"error":"vault is locked","ok":false})"},
      {std::unexpected(std::string("say \"hi\"\n")), R"({"error":"say \"hi\"\n","ok":false})"},
      // Text that cannot be written as UTF-8 becomes an error reply, not a throw.
      {json{{"bad", "\xff"}}, R"({"error":"reply is not valid UTF-8","ok":false})"},
      {std::unexpected(std::string("\xff")), R"({"error":"error text is not valid UTF-8","ok":false})"},
  };
  for (auto& c : cases) EXPECT_EQ(gorv::common::view(write_reply(std::move(c.result))), c.text);
}

TEST(FfiEnvelope, WriterMatchesTheLibrarysCompactDump) {
  const json data = json::parse(R"({
    "floats": [0.0, -0.0, 1.5, 10.375539271877548, 1e300, 1e-7, 123456789012345680000.0, -2.5e-10],
    "ints": [0, -1, 9223372036854775807, -9223372036854775808, 18446744073709551615],
    "texts": ["", "plain", "\u00e9\u5bc6\ud83d\udd11", "\u0000\u001f\u007f\b\f\n\r\t\"\\/"],
    "nested": {"b": [[], {}, [null, true, false]], "a": {"": 1}},
    "Z": null
  })");
  const std::string expected = json{{"data", data}, {"ok", true}}.dump();
  EXPECT_EQ(gorv::common::view(write_reply(json(data))), expected);
}

TEST(FfiEnvelope, DeclaredOrderRecordsComeOutSorted) {
  nlohmann::ordered_json record;
  record["kind"] = "login";
  record["title"] = "t";
  record["inner"]["zeta"] = 1;
  record["inner"]["alpha"] = nlohmann::ordered_json::array({nlohmann::ordered_json{{"y", 1}, {"x", 2}}});
  EXPECT_EQ(gorv::common::view(write_reply(json{{"payload", to_reply_tree(record)}})),
            R"({"data":{"payload":{"inner":{"alpha":[{"x":2,"y":1}],"zeta":1},"kind":"login","title":"t"}},"ok":true})");
}

TEST(FfiEnvelope, WipingADeepTreeDoesNotRecurse) {
  json tree = "secret";
  for (int i = 0; i < 200000; ++i) {
    json outer = json::array();
    outer.push_back(std::move(tree));
    tree = std::move(outer);
  }
  wipe_json(tree);
  EXPECT_TRUE(tree.is_null());
}

TEST(FfiRequest, NestingLimitIsExact) {
  auto nested = [](std::size_t levels) {
    // The request object is level 1; args adds arrays below it.
    return R"({"cmd":"x","args":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(parse_request(nested(kMaxRequestDepth)).has_value());
  auto refused = parse_request(nested(kMaxRequestDepth + 1));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "nesting deeper than 128 levels");
}

TEST(FfiRequest, KeepsArgsAndCommandAsGiven) {
  auto r = parse_request(R"({"args":{"k":" v ","k":"last"},"cmd":" status","other":{"cmd":1,"cmd":2}})");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->cmd, " status");
  EXPECT_EQ(r->args, json::parse(R"({"k":"last"})"));
  auto positional = parse_request(R"(["lock",[1,2]])");
  ASSERT_TRUE(positional.has_value());
  EXPECT_EQ(positional->args, json::parse("[1,2]"));
  auto bare = parse_request(R"({"cmd":"lock"})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_TRUE(bare->args.is_null());
}
