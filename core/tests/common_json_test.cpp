// The strict JSON reader every reader of the core is built on, and the one
// JSON string writer. The readers word the faults their own way, but where a
// fault is named and where reading stopped come from here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.h"

using namespace gorv::common::json;
using gorv::common::SecureString;
using gorv::common::view;

TEST(JsonReader, FaultsNameTheirKindAndWhereTheyBegin) {
  struct Case {
    std::string in;
    FaultKind kind;
    std::size_t at;    // where the fault is named
    std::size_t stop;  // where the cursor was left
    // The outermost value is at depth 0 and a container may open at max_depth itself, so with a
    // limit of 1 the third bracket of "[[[]]]" is the first refused.
    int max_depth = 8;
  };
  const std::vector<Case> cases = {
      {"", FaultKind::UnexpectedEnd, 0, 0},
      {"  ", FaultKind::UnexpectedEnd, 2, 2},
      {"}", FaultKind::ExpectedValue, 0, 0},
      {"tru", FaultKind::InvalidLiteral, 0, 0},
      {"nul", FaultKind::InvalidLiteral, 0, 0},
      {"-x", FaultKind::InvalidNumber, 0, 1},
      {"1.e", FaultKind::InvalidNumber, 0, 2},
      {"1e+", FaultKind::InvalidNumber, 0, 3},
      {"\"abc", FaultKind::UnterminatedString, 0, 4},
      {"\"a\\", FaultKind::EndInEscape, 2, 3},
      {"\"a\x01\"", FaultKind::ControlCharacter, 2, 3},
      {"\"a\xC0\xAF\"", FaultKind::InvalidUtf8, 2, 2},
      {"\"\xED\xA0\x80\"", FaultKind::InvalidUtf8, 1, 1},
      {R"("a\q")", FaultKind::InvalidEscape, 2, 4},
      {R"("\u12")", FaultKind::InvalidHexEscape, 1, 3},
      {R"("\udc00")", FaultKind::UnpairedSurrogate, 1, 7},
      {R"("\ud800")", FaultKind::UnpairedSurrogate, 1, 7},
      {R"("\ud800\u12")", FaultKind::InvalidLowSurrogateHex, 1, 9},
      {R"("\ud800\u0041")", FaultKind::UnpairedSurrogate, 1, 13},
      {"[1 2]", FaultKind::ExpectedCommaOrBracket, 3, 3},
      {"[1,]", FaultKind::ExpectedValue, 3, 3},
      {R"({"a":1,})", FaultKind::ExpectedMemberName, 7, 7},
      {"{1:2}", FaultKind::ExpectedMemberName, 1, 1},
      {R"({"a" 1})", FaultKind::ExpectedColon, 5, 5},
      {R"({"a":1 "b":2})", FaultKind::ExpectedCommaOrBrace, 7, 7},
      {R"({"a":1)", FaultKind::ExpectedCommaOrBrace, 6, 6},
      // Too deep is named where the value starts, after the white space the
      // cursor has not crossed yet.
      {R"({"a": [1]})", FaultKind::TooDeep, 6, 5, 0},
      {"[[[]]]", FaultKind::TooDeep, 2, 2, 1},
  };
  for (const auto& c : cases) {
    Reader r(c.in);
    ASSERT_FALSE(r.skip_value(0, c.max_depth)) << c.in;
    EXPECT_EQ(r.fault().kind, c.kind) << c.in;
    EXPECT_EQ(r.fault().at, c.at) << c.in;
    EXPECT_EQ(r.pos(), c.stop) << c.in;
  }
}

TEST(JsonReader, SkipsWholeValuesAndDecodesStrings) {
  const std::string doc = R"( {"a":[1,-0.5e+2,true,false,null,{}],"b":"x"} , )";
  Reader r(doc);
  // The empty object inside the array opens at depth 2, exactly the limit, so this also checks
  // that the limit is inclusive.
  ASSERT_TRUE(r.skip_value(0, 2));
  // The search for the brace starts from "b" to pass over the inner {}. The cursor must rest just
  // behind the outer brace, with the trailing white space and comma unread.
  EXPECT_EQ(r.pos(), doc.find('}', doc.find("\"b\"")) + 1);

  // The two surrogate escapes must join into one four-byte UTF-8 sequence, and the unescaped
  // character must come through unchanged.
  const std::string text = R"("q\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00 中")";
  Reader s(text);
  std::string out;
  ASSERT_TRUE(s.read_string(out));
  EXPECT_EQ(out, "q\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80 \xE4\xB8\xAD");
  EXPECT_TRUE(s.at_end());
}

// Runs are scanned eight bytes at a time: a byte that needs attention must
// stop the run wherever it falls in or after a block, and plain bytes at the
// edges of the range (space, '~', DEL) must not.
TEST(JsonReader, PlainRunsStopAtTheFirstByteThatNeedsAttention) {
  // The NUL is built by length because a "\0" literal would convert to an empty string.
  // Well-formed UTF-8 stops a run just as stray high bytes do.
  const std::string stops[] = {"\"", "\\", std::string(1, '\0'), "\x1F", "\n", "\x80", "\xFF", "\xC3\xBC"};
  for (std::size_t start : {0u, 1u, 7u}) {
    // Twenty positions from each start cover the empty run (at == start) and stops in the first,
    // second and third block.
    for (std::size_t at = start; at < start + 20; ++at) {
      for (const auto& stop : stops) {
        // Eleven plain bytes follow the stop, so even a block that begins with it is a full eight
        // bytes long.
        const std::string text = std::string(at, ' ') + stop + "~\x7F" + std::string(9, 'a');
        SCOPED_TRACE("start " + std::to_string(start) + " at " + std::to_string(at) + " byte " +
                     std::to_string(static_cast<unsigned char>(stop[0])));
        EXPECT_EQ(plain_run_end(text, start), at);
      }
      // With nothing to stop it, the run must reach the end of the text, including tails shorter
      // than a block.
      const std::string plain = std::string(at, 'x') + " ~\x7F";
      EXPECT_EQ(plain_run_end(plain, start), plain.size());
    }
  }

  // A string read whole through the plain way, or left to read_string.
  std::string_view text;
  Reader plain("\"0123456789abcdef ~\x7F\" ,");
  ASSERT_TRUE(plain.read_plain_string(text));
  EXPECT_EQ(text, "0123456789abcdef ~\x7F");
  EXPECT_EQ(plain.peek(), ' ');
  // An escape, a non-ASCII character, a missing closing quote and a missing opening quote are each
  // declined with the cursor still at 0, so read_string can start over from the same byte.
  for (const char* s : {"\"0123456789\\n\"", "\"0123456789\xC3\xBC\"", "\"0123456789abcdef", "x\"\""}) {
    Reader r(s);
    EXPECT_FALSE(r.read_plain_string(text)) << s;
    EXPECT_EQ(r.pos(), 0u) << s;
  }
}

TEST(JsonReader, NumbersKeepTheirLiteralAndTheirShape) {
  struct Case {
    std::string in;
    std::string text, int_digits;
    // These flags describe the spelling, not the value: "1E2" is not integral although it equals
    // 100. For "01" the read succeeds with just "0" and leading_zero set, which leaves the verdict
    // to the caller.
    bool negative, integral, leading_zero;
  };
  const std::vector<Case> cases = {
      {"-0", "-0", "0", true, true, false},
      {"120,", "120", "120", false, true, false},
      {"0.5e-3", "0.5e-3", "0", false, false, false},
      {"1E2", "1E2", "1", false, false, false},
      {"01", "0", "0", false, true, true},
      {"-012", "-0", "0", true, true, true},
  };
  for (const auto& c : cases) {
    Reader r(c.in);
    Number n;
    ASSERT_TRUE(r.read_number(n)) << c.in;
    EXPECT_EQ(n.text, c.text) << c.in;
    EXPECT_EQ(n.int_digits, c.int_digits) << c.in;
    EXPECT_EQ(n.negative, c.negative) << c.in;
    EXPECT_EQ(n.integral, c.integral) << c.in;
    EXPECT_EQ(n.leading_zero, c.leading_zero) << c.in;
  }
}

TEST(JsonReader, PositionsCountLinesAndBytesOrCodePoints) {
  const std::string text = "\xE4\xB8\xAD\nab\xE4\xB8\xADx";
  struct Case {
    std::size_t offset;
    Columns columns;
    std::size_t line, column;
  };
  const Case cases[] = {
      {0, Columns::Bytes, 1, 1},        {3, Columns::Bytes, 1, 4}, {3, Columns::CodePoints, 1, 2},
      {4, Columns::Bytes, 2, 1},        {9, Columns::Bytes, 2, 6}, {9, Columns::CodePoints, 2, 4},
      {500, Columns::CodePoints, 2, 5},
  };
  for (const auto& c : cases) {
    const auto p = position_of(text, c.offset, c.columns);
    EXPECT_EQ(p.line, c.line) << c.offset;
    EXPECT_EQ(p.column, c.column) << c.offset;
  }
}

TEST(JsonStringWriter, EscapesLikeNlohmannAndTreatsBadUtf8AsAsked) {
  const std::vector<std::string> valid = {
      "", "plain", "q\"b\\s/", "\b\f\n\r\t", std::string("\x00\x01\x1F\x7F", 4), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
  };
  for (const auto& s : valid) {
    // The choice for bad UTF-8 must make no difference to valid text.
    for (const BadUtf8 bad : {BadUtf8::Replace, BadUtf8::Refuse}) {
      SecureString out;
      ASSERT_TRUE(append_string(out, s, bad)) << s;
      EXPECT_EQ(view(out), nlohmann::json(s).dump()) << s;
    }
  }
  SecureString replaced;
  // The literal is split because \xFF followed by 'b' would be read as one longer hex escape. The
  // cut-off sequence E2 82 yields two replacement characters, one per byte.
  EXPECT_TRUE(append_string(replaced,
                            "a\xFF"
                            "b\xE2\x82",
                            BadUtf8::Replace));
  EXPECT_EQ(view(replaced),
            "\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD\"");
  // A stray byte, a truncated sequence, an encoded surrogate and an overlong form must each be
  // refused.
  for (const std::string bad : {"a\xFF", "\xE2\x82", "\xED\xA0\x80", "\xC0\xAF"}) {
    SecureString refused;
    EXPECT_FALSE(append_string(refused, bad, BadUtf8::Refuse)) << bad;
  }
}
