/*
 * Checks the strict JSON reader, which turns text or an nlohmann value into a Document, and the
 * compact writer beside it. A Document is walked through Ref handles: first() enters an array or
 * object, and next() moves to the following sibling until valid() turns false. Numbers keep their
 * source text, and repeated members stay visible. Syntax errors are matched by wording and
 * position.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/json_strict.h"

using namespace gorv::records::json;

TEST(StrictJsonReader, RefusesWhatRfc8259Refuses) {
  struct Case {
    std::string in;
    std::string error;
  };
  // The UTF-8 cases cover an overlong form, an encoded surrogate, a code point above U+10FFFF, a
  // cut sequence and a stray byte. The last input only opens brackets, so the depth limit must
  // trigger before the end of input is noticed.
  const std::vector<Case> cases = {
      {"", "unexpected end of input at line 1 column 1"},
      {"   ", "unexpected end of input"},
      {"01", "leading zero"},
      {"1.", "invalid number"},
      {".5", "expected a value"},
      {"+1", "expected a value"},
      {"-", "invalid number"},
      {"1e", "invalid number"},
      {"1e+", "invalid number"},
      {"NaN", "expected a value"},
      {"Infinity", "expected a value"},
      {"tru", "invalid literal"},
      {"nul", "invalid literal"},
      {"[1,]", "expected a value"},
      {"[1 2]", "expected ',' or ']'"},
      {"[1", "unexpected end of input"},
      {R"({"a":1,})", "expected a member name"},
      {"{'a':1}", "expected a member name"},
      {"{1:2}", "expected a member name"},
      {R"({"a" 1})", "expected ':'"},
      {R"({"a":1 "b":2})", "expected ',' or '}'"},
      {"/*c*/1", "expected a value"},
      {"\xEF\xBB\xBF{}", "expected a value"},
      {"\"abc", "unterminated string"},
      {"\"a\\", "unterminated string"},
      {"\"a\x01\"", "control character in string"},
      {"\"a\nb\"", "control character in string"},
      {R"("\q")", "invalid escape"},
      {R"("\u12")", "invalid \\u escape"},
      {R"("\ud800")", "lone surrogate"},
      {R"("\udc00")", "lone surrogate"},
      {R"("\ud800\u0041")", "lone surrogate"},
      {"\"\xC0\xAF\"", "invalid UTF-8"},
      {"\"\xED\xA0\x80\"", "invalid UTF-8"},
      {"\"\xF4\x90\x80\x80\"", "invalid UTF-8"},
      {"\"\xE2\x82\"", "invalid UTF-8"},
      {"\"\xFF\"", "invalid UTF-8"},
      {"1 2", "trailing characters after the JSON value at line 1 column 3"},
      {std::string(Document::kMaxDepth + 1, '['), "nesting too deep"},
  };
  for (const auto& c : cases) {
    auto d = Document::parse(c.in);
    ASSERT_FALSE(d) << c.in;
    EXPECT_NE(d.error().find(c.error), std::string::npos) << c.in << " -> " << d.error();
  }
}

TEST(StrictJsonReader, DecodesTextsAndKeepsNumberLiterals) {
  // The escaped surrogate pair must join into one code point, U+1F600, stored as the four bytes F0
  // 9F 98 80.
  auto d = Document::parse(R"([" \u00e9\ud83d\ude00\/\b\"\\ ", -0, 12, 1E+2, 0.5e-3, true, false, null])");
  ASSERT_TRUE(d) << d.error();
  Ref e = d->root().first();
  EXPECT_EQ(e.str(), " \xC3\xA9\xF0\x9F\x98\x80/\b\"\\ ");
  struct Num {
    const char* text;
    // Decided by how the number is spelled, not by its value: 1E+2 equals 100 but doesn't count as
    // integral.
    bool integral;
  };
  for (const Num n : {Num{"-0", true}, Num{"12", true}, Num{"1E+2", false}, Num{"0.5e-3", false}}) {
    e = e.next();
    ASSERT_TRUE(e.is_number());
    EXPECT_EQ(e.number_text(), n.text);
    EXPECT_EQ(e.integral(), n.integral) << n.text;
  }
  e = e.next();
  EXPECT_TRUE(e.is_boolean() && e.boolean());
  e = e.next();
  EXPECT_TRUE(e.is_boolean() && !e.boolean());
  e = e.next();
  EXPECT_TRUE(e.is_null());
  EXPECT_FALSE(e.next().valid());
  // Exactly kMaxDepth levels still parse; one more is refused in the test above.
  EXPECT_TRUE(Document::parse(std::string(Document::kMaxDepth, '[') + std::string(Document::kMaxDepth, ']')));
}

TEST(StrictJsonReader, KeepsEveryMemberInDocumentOrder) {
  auto d = Document::parse(R"({"b":1,"a":2,"b":3,"":{}})");
  ASSERT_TRUE(d);
  std::vector<std::string> keys;
  for (Ref m = d->root().first(); m.valid(); m = m.next()) keys.emplace_back(m.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b", ""}));
}

TEST(StrictJsonReader, ReportsLineAndColumnButNeverTheInput) {
  auto d = Document::parse("{\n  \"password\": hunter2\n}");
  ASSERT_FALSE(d);
  // Two spaces, the ten characters of the quoted name, a colon and a space put the bad value at
  // column 15.
  EXPECT_EQ(d.error(), "syntax error: expected a value at line 2 column 15");
  auto t = Document::parse("{\"a\":\"x\"}\n\n  topsecret");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "trailing characters after the JSON value at line 3 column 3");
}

TEST(StrictJsonReader, ValueTreesKeepTheFloatFlagAndTheDepthLimit) {
  auto d = Document::from_value(nlohmann::json::parse(R"({"f":6.0,"i":-6,"u":18446744073709551615,"s":"x"})"));
  ASSERT_TRUE(d);
  Ref m = d->root().first();  // sorted: f, i, s, u
  EXPECT_FALSE(m.integral());
  EXPECT_TRUE(m.next().integral());
  EXPECT_EQ(m.next().number_text(), "-6");
  // Three steps lead from f past i and s to u.
  EXPECT_EQ(m.next().next().next().number_text(), "18446744073709551615");
  // A tree built from a value has no source text, so its position is empty.
  EXPECT_EQ(m.where(), "");

  nlohmann::json deep = nlohmann::json::array();
  // Wrapping starts from an empty array, which gives kMaxDepth + 2 levels in the end.
  for (int i = 0; i < Document::kMaxDepth + 1; ++i) deep = nlohmann::json::array({deep});
  EXPECT_FALSE(Document::from_value(deep));
}

TEST(CompactJsonWriter, DumpsValuesWithoutFailingOnBadUtf8) {
  // A plain nlohmann dump throws on invalid UTF-8; here the bad byte becomes U+FFFD.
  EXPECT_EQ(dump_compact(nlohmann::json("\xFF")), "\"\xEF\xBF\xBD\"");
}
