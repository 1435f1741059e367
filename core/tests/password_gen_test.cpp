#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "ffi/password_gen.h"

using namespace gorv::ffi;

namespace {

// Hands out scripted indices and records every bound it was asked for.
class ScriptedSource : public IndexSource {
 public:
  explicit ScriptedSource(std::vector<std::uint32_t> draws) : draws_(draws.begin(), draws.end()) {}
  std::uint32_t uniform(std::uint32_t upper_bound) override {
    bounds.push_back(upper_bound);
    std::uint32_t v = 0;
    if (!draws_.empty()) {
      v = draws_.front();
      draws_.pop_front();
    }
    EXPECT_LT(v, upper_bound) << "script error";
    return v;
  }
  std::vector<std::uint32_t> bounds;

 private:
  std::deque<std::uint32_t> draws_;
};

bool contains_any(const std::string& s, std::string_view set) {
  return s.find_first_of(set) != std::string::npos;
}

}  // namespace

TEST(PasswordGen, ScriptedDrawsGiveAnExactPassword) {
  struct Case {
    std::size_t length;
    bool symbols;
    std::vector<std::uint32_t> draws;
    std::string expected;
    std::vector<std::uint32_t> bounds;
  };
  const Case cases[] = {
      // Classes a A 2 !, pool draws z (24) and + (68): "aA2!z+"; the shuffle
      // swaps 5<->0, keeps 4, swaps 3<->1, keeps 2, swaps 1<->0.
      {6, true, {0, 0, 0, 0, 24, 68, 0, 4, 1, 2, 0}, "!+2Aza", {25, 24, 8, 12, 69, 69, 6, 5, 4, 3, 2}},
      // The last index of each table, and a shuffle that keeps every place.
      {3, false, {24, 23, 7, 2, 1}, "zZ9", {25, 24, 8, 3, 2}},
      // Without symbols the pool ends at the digits: index 56 is '9'.
      // "aA29" → 3<->0 "9A2a" → 2<->0 "2A9a" → 1<->0 "A29a".
      {4, false, {0, 0, 0, 56, 0, 0, 0}, "A29a", {25, 24, 8, 57, 4, 3, 2}},
      // Asking for fewer characters than classes gives one of each.
      // "bB3@" → 3<->0 "@B3b" → 2<->1 "@3Bb".
      {1, true, {1, 1, 1, 1, 0, 1, 1}, "@3Bb", {25, 24, 8, 12, 4, 3, 2}},
  };
  for (const auto& c : cases) {
    ScriptedSource src(c.draws);
    EXPECT_EQ(generate_strong_password(c.length, c.symbols, src), c.expected) << c.expected;
    EXPECT_EQ(src.bounds, c.bounds) << c.expected;
  }
}

TEST(PasswordGen, ShortLengthsStillHoldEveryRequiredClass) {
  struct Case { std::size_t length; bool symbols; std::size_t size; };
  const Case cases[] = {{0, false, 3}, {2, false, 3}, {2, true, 4}, {4, true, 4}, {8, true, 8}, {64, false, 64}};
  for (const auto& c : cases)
    EXPECT_EQ(generate_strong_password(c.length, c.symbols).size(), c.size) << c.length << " " << c.symbols;
}

TEST(PasswordGen, EveryPasswordHoldsEachClassAndOnlyAllowedCharacters) {
  const std::string with_symbols = std::string(kPasswordLower) + std::string(kPasswordUpper) +
                                   std::string(kPasswordDigits) + std::string(kPasswordSymbols);
  const std::string without_symbols = with_symbols.substr(0, 57);
  for (bool symbols : {true, false}) {
    const std::string& allowed = symbols ? with_symbols : without_symbols;
    for (int n = 0; n < 500; ++n) {
      const std::string pw = generate_strong_password(8, symbols);
      ASSERT_EQ(pw.size(), 8u);
      EXPECT_TRUE(contains_any(pw, kPasswordLower)) << pw;
      EXPECT_TRUE(contains_any(pw, kPasswordUpper)) << pw;
      EXPECT_TRUE(contains_any(pw, kPasswordDigits)) << pw;
      EXPECT_EQ(contains_any(pw, kPasswordSymbols), symbols) << pw;
      EXPECT_EQ(pw.find_first_not_of(allowed), std::string::npos) << pw;
      EXPECT_FALSE(contains_any(pw, "lIO01")) << pw;
    }
  }
}
