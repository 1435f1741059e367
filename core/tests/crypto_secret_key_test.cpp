/*
 * Checks how a 16-byte secret key is turned into text, read back and cleared from memory. Most
 * tests start from one fixed key, print it, damage or restyle the text, and hand the result to the
 * parser. Restyled text must give back the same bytes, and damaged text must fail with one fixed
 * message. Random keys go through the same round trip, and the last test looks at the bytes left
 * after a wipe and after a move.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/bytes.h"
#include "crypto/secret_key.h"

using namespace gorv::crypto;
using gorv::common::as_bytes;

namespace {

// The bytes run 0x07, 0x17, 0x27 up to 0xF7, so no two are equal and a swapped or dropped byte
// changes the text.
SecretKey fixed_key() {
  std::array<std::uint8_t, 16> b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(0x10 * i + 7);
  return SecretKey(b);
}

bool same(const SecretKey& a, const SecretKey& b) {
  // Walks the length of a alone, so b must hold at least as many bytes.
  return std::equal(a.bytes().begin(), a.bytes().end(), b.bytes().begin());
}

std::string replace_all(std::string s, char from, char to) {
  for (auto& c : s)
    if (c == from) c = to;
  return s;
}

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

}  // namespace

TEST(SecretKeyCrc, CheckValue) { EXPECT_EQ(secret_key_crc8(as_bytes(std::string_view("123456789"))), 0x58); }

TEST(SecretKeyText, FormatIsStable) {
  const auto text = fixed_key().to_formatted_string();
  // 35 is the prefix "GR1-" (4), 27 symbols in groups of 6, 6, 5, 5 and 5, and 4 dashes between
  // the groups. At 5 bits a symbol that is 135 bits: 128 for the key and 7 for the check.
  ASSERT_EQ(text.size(), 35u);
  // Pinned: the text form is what users write down.
  EXPECT_EQ(text, "GR1-0WBJED-T7AXKQ-F1WQM-YVWFN-Z7YZV");
}

TEST(SecretKeyText, RandomKeysRoundTripAndAvoidConfusableLetters) {
  for (int round = 0; round < 200; ++round) {
    const auto key = SecretKey::generate();
    const auto text = key.to_formatted_string();
    ASSERT_EQ(text.size(), 35u);
    ASSERT_EQ(text.substr(0, 4), "GR1-");
    for (std::size_t dash : {10u, 17u, 23u, 29u}) EXPECT_EQ(text[dash], '-') << text;
    EXPECT_EQ(text.substr(4).find_first_of("ILOU"), std::string::npos) << text;
    auto back = SecretKey::parse(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_TRUE(same(*back, key));
  }
}

TEST(SecretKeyText, TolerantForms) {
  const auto key = fixed_key();
  const std::string text = key.to_formatted_string();
  std::string no_separators = "GR1-";
  // The prefix is skipped here because its own dash is not optional: the refusal list below has
  // the text without it.
  for (char c : text.substr(4))
    if (c != '-') no_separators.push_back(c);
  // Case may be mixed among the symbols, and extra dashes and spaces may pile up between them.
  // White space around the whole text is dropped, including the three-byte ideographic space at
  // the end.
  const std::string accepted[] = {
      lower(text),
      "GR1-" + replace_all(text.substr(4), '-', ' '),
      no_separators,
      " \t" + text + "\n\xE3\x80\x80",
      "GR1- -" + text.substr(4) + "--",
      // the fixed key's symbols contain "0" and "1": I, L and O read as them
      "GR1-OWBJED-T7AXKQ-FIWQM-YVWFN-Z7YZV",
      "GR1-0WBJED-T7AXKQ-FlWQM-YVWFN-Z7YZV",
      "gr1-owbjed-t7axkq-fLwqm-yvwfn-z7yzv",
  };
  for (const auto& t : accepted) {
    auto r = SecretKey::parse(t);
    ASSERT_TRUE(r.has_value()) << t;
    EXPECT_TRUE(same(*r, key)) << t;
  }
}

TEST(SecretKeyText, Refusals) {
  const std::string text = fixed_key().to_formatted_string();
  std::string with_u = text;
  // Index 6 is the third symbol, B in the fixed key. Unlike I, L and O, the letter U has no digit
  // it is read as.
  with_u[6] = 'U';
  std::string last_changed = text;
  last_changed.back() = last_changed.back() == 'P' ? 'Q' : 'P';
  std::string tab = text;
  // Index 10 is the first dash between groups. A tab is accepted around the text but not as a
  // separator inside it.
  tab[10] = '\t';
  const std::string refused[] = {
      "",
      "GR1",
      "GR1-",
      with_u,
      tab,
      text.substr(0, 34),          // 26 symbols
      text + "0",                  // 28 symbols
      "Gr1-" + text.substr(4),
      "gR1-" + text.substr(4),
      "GR2-" + text.substr(4),
      "GR1" + text.substr(4),      // no dash after the prefix
      last_changed,                // only check bits differ
      text.substr(0, 20) + "\xC3\xA9" + text.substr(21),
      text.substr(0, 20) + "." + text.substr(21),
  };
  for (const auto& t : refused) {
    auto r = SecretKey::parse(t);
    ASSERT_FALSE(r.has_value()) << t;
    // The message is the same for a bad prefix, length, symbol or check, so a caller can't tell
    // from it which one failed.
    EXPECT_EQ(r.error().to_string(), "invalid secret key format or checksum");
  }
}

TEST(SecretKeyText, EveryOtherLastSymbolFailsTheCheck) {
  const std::string text = fixed_key().to_formatted_string();
  int accepted = 0;
  // The last symbol carries nothing but check bits, so each of the 32 choices leaves the key bytes
  // alone and exactly one can match them.
  for (char c : std::string_view("0123456789ABCDEFGHJKMNPQRSTVWXYZ")) {
    std::string t = text;
    t.back() = c;
    if (SecretKey::parse(t).has_value()) ++accepted;
  }
  EXPECT_EQ(accepted, 1);  // only the original
}

TEST(SecretKeyMemory, WipeClearsTheBytes) {
  auto key = fixed_key();
  key.wipe();
  for (auto b : key.bytes()) EXPECT_EQ(b, 0);
  auto a = fixed_key();
  auto moved = std::move(a);
  for (auto b : a.bytes()) EXPECT_EQ(b, 0);  // NOLINT: inspecting the moved-from husk on purpose
  EXPECT_TRUE(same(moved, fixed_key()));
}
