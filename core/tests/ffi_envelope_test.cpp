/*
 * Holds the reply writer and the request parser to exact bytes and limits. Replies are compared
 * with literal text or with the JSON library's own compact dump, whether the data comes as a tree
 * or as slices of text written beforehand. Failures while writing must themselves come out as
 * well-formed error replies. The rest covers reordering of records, wiping of very deep trees, and
 * what the parser accepts as a request.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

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
  // The result is moved into the writer, so each row can be used once and the loop variable can't
  // be const.
  for (auto& c : cases) EXPECT_EQ(gorv::common::view(write_reply(std::move(c.result))), c.text);
}

TEST(FfiEnvelope, WriterMatchesTheLibrarysCompactDump) {
  // The values sit where number and text formatting tend to differ: negative zero, large and tiny
  // exponents, the ends of both 64-bit integer ranges, a surrogate pair and the short escapes.
  const json data = json::parse(R"({
    "floats": [0.0, -0.0, 1.5, 10.375539271877548, 1e300, 1e-7, 123456789012345680000.0, -2.5e-10],
    "ints": [0, -1, 9223372036854775807, -9223372036854775808, 18446744073709551615],
    "texts": ["", "plain", "\u00e9\u5bc6\ud83d\udd11", "\u0000\u001f\u007f\b\f\n\r\t\"\\/"],
    "nested": {"b": [[], {}, [null, true, false]], "a": {"": 1}},
    "Z": null
  })");
  // The library's default object type keeps its keys sorted, which is why its dump can serve as
  // the reference for key order.
  const std::string expected = json{{"data", data}, {"ok", true}}.dump();
  EXPECT_EQ(gorv::common::view(write_reply(json(data))), expected);
}

// Text written piece by piece for a large listing must read exactly as the
// same values written through a tree.
TEST(FfiEnvelope, DirectTextMatchesTheTreeWriter) {
  // The explicit length of 3 keeps the leading NUL, which would otherwise end the string at once.
  const std::vector<std::string> texts = {"", "plain", "\xE5\xAF\x86\xF0\x9F\x94\x91", std::string("\0\x1f\x7f", 3),
                                          "\b\f\n\r\t\"\\/"};
  const std::vector<std::int64_t> signed_numbers = {0, -1, std::numeric_limits<std::int64_t>::min(),
                                                    std::numeric_limits<std::int64_t>::max()};
  const std::vector<std::uint64_t> unsigned_numbers = {0, 1, std::numeric_limits<std::uint64_t>::max()};

  gorv::common::SecureString text;
  ReplyText w(text);
  // A slice is an offset and a length, not a pointer, so it stays valid when the buffer grows and
  // moves.
  std::vector<TextSlice> slices;
  json tree = json::array();
  // Runs one write, notes the stretch of text it added, and stores the same value in the tree. The
  // empty string comes out as two quotes, slice {0, 2}; "plain" follows with its quotes as {2, 7}.
  // The two lists must stay in step, since both are reversed below and compared.
  auto element = [&](auto write, json value) {
    const std::size_t at = w.size();
    write();
    slices.push_back(TextSlice{at, w.size() - at});
    tree.push_back(std::move(value));
  };
  for (const auto& t : texts) element([&] { w.string(t); }, t);
  for (auto n : signed_numbers) element([&] { w.integer(n); }, n);
  for (auto n : unsigned_numbers) element([&] { w.integer(n); }, n);
  element([&] { w.string_list(&texts); }, texts);
  // A null pointer stands for no list and is written as [], whereas a missing optional string on
  // the next line is written as null.
  element([&] { w.string_list(nullptr); }, json::array());
  element([&] { w.optional_string(nullptr); }, nullptr);
  element([&] { w.optional_string(std::optional<std::string>("x")); }, "x");
  element([&] { w.boolean(true); }, true);
  element([&] { w.boolean(false); }, false);
  // Three writes make up one slice here, so an element may be put together from raw pieces as long
  // as they join into valid JSON.
  element(
      [&] {
        w.raw(R"({"a":)");
        w.integer(std::int64_t{1});
        w.raw("}");
      },
      json{{"a", 1}});
  ASSERT_TRUE(w.ok());

  // The slices join in the order given, not the order they were written in.
  std::vector<TextSlice> reversed(slices.rbegin(), slices.rend());
  json reversed_tree = json::array();
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) reversed_tree.push_back(*it);
  const std::string expected = json{{"data", {{"items", reversed_tree}}}, {"ok", true}}.dump();
  EXPECT_EQ(gorv::common::view(write_reply(json{{"items", prewritten_array(text, reversed)}})), expected);
  EXPECT_EQ(gorv::common::view(write_reply(json{{"items", prewritten_array(text, {})}})),
            R"({"data":{"items":[]},"ok":true})");

  // Left in a scratch buffer, the same slices are joined only by the writer
  // that is given that buffer; without it the reply is an internal error.
  gorv::common::SecureString out;
  write_reply_into(json{{"items", scratch_array(reversed)}}, out, &text);
  EXPECT_EQ(gorv::common::view(out), expected);
  // out still holds the previous reply. The exact comparison shows that it is replaced, not added
  // to.
  write_reply_into(json{{"items", scratch_array(reversed)}}, out, nullptr);
  EXPECT_EQ(gorv::common::view(out), R"({"error":"internal error","ok":false})");

  ReplyText bad(text);
  // 0xC3 opens a two-byte UTF-8 sequence that never gets its second byte. The writer reports this
  // through ok() instead of throwing, so callers have to ask before using the text.
  bad.string("\xC3");
  EXPECT_FALSE(bad.ok());
}

TEST(FfiEnvelope, DeclaredOrderRecordsComeOutSorted) {
  // ordered_json keeps keys as inserted, here kind, title, inner. The conversion must sort them at
  // every depth, including objects inside arrays.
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
    // Moving keeps each turn cheap. A copy would walk the whole tree built so far, and do so
    // recursively.
    outer.push_back(std::move(tree));
    tree = std::move(outer);
  }
  // At 200000 levels, one stack frame per level could exhaust the stack. The tree is null
  // afterwards, so nothing deep is left for its destructor.
  wipe_json(tree);
  EXPECT_TRUE(tree.is_null());
}

TEST(FfiRequest, NestingLimitIsExact) {
  // levels must be at least 1, as levels - 1 is unsigned. For 128 it writes the object plus 127
  // arrays, which passes; 129 adds one array and is refused.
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
  // The repeated k keeps its last value, the space before status survives, and the cmd keys inside
  // other do not disturb the real one.
  auto r = parse_request(R"({"args":{"k":" v ","k":"last"},"cmd":" status","other":{"cmd":1,"cmd":2}})");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->cmd, " status");
  EXPECT_EQ(r->args, json::parse(R"({"k":"last"})"));
  // A request may also be an array, with the command first and its arguments second.
  auto positional = parse_request(R"(["lock",[1,2]])");
  ASSERT_TRUE(positional.has_value());
  EXPECT_EQ(positional->args, json::parse("[1,2]"));
  auto bare = parse_request(R"({"cmd":"lock"})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_TRUE(bare->args.is_null());
}
