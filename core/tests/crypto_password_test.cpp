/*
 * Covers the checks made when an account is set up: e-mail validation, password strength and the
 * master-password policy. The normalised e-mail is split into words that the estimator treats as
 * known to a guesser, the estimate is turned into a score, a crack time and advice, and the policy
 * accepts or refuses on that basis. Most tests are tables of inputs with exact results, because
 * the texts are part of what callers receive.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "crypto/password.h"

using namespace gorv::crypto;

namespace {

// The complete error texts, prefix included. The first says that at least 8 characters are needed,
// the second that the password isn't strong enough; having two lets a test tell which rule
// refused.
const std::string kTooShort = "weak password: 主密码至少需要 8 位字符";
const std::string kTooWeak = "weak password: 主密码强度不足，请混合大小写字母、数字或随机词组";

}  // namespace

TEST(ValidateEmail, AcceptsAndNormalises) {
  struct Case {
    std::string in, out;
  };
  // Surrounding white space is dropped, including U+3000 and the no-break space U+00A0, and only
  // ASCII letters are lowered. Some literals are split because a hex escape takes in as many hex
  // digits as follow: without the split, the c of "cher" would become part of the preceding byte.
  const Case cases[] = {
      {"  Alice.Smith@Example.COM \n", "alice.smith@example.com"},
      {"a+tag@sub.example.org", "a+tag@sub.example.org"},
      {"o'brien_{x}@x-y.io", "o'brien_{x}@x-y.io"},
      {"\xC3\x9C" "ser@b\xC3\xBC" "cher.de", "\xC3\x9C" "ser@b\xC3\xBC" "cher.de"},  // non-ASCII kept as typed
      {"\xE3\x80\x80x@y.z\xC2\xA0", "x@y.z"},
  };
  for (const auto& c : cases) {
    auto r = validate_email(c.in);
    ASSERT_TRUE(r.has_value()) << c.in;
    EXPECT_EQ(*r, c.out);
  }
}

TEST(ValidateEmail, Refusals) {
  // The part before the @ may have up to 64 bytes. The longer one is refused in the table, and the
  // shorter one is accepted at the end.
  const std::string local64(64, 'a'), local65(65, 'a');
  // Three labels of 63, one of 58, "io" and four dots make 253 bytes. No label is longer than 63,
  // so the total length is the only thing wrong with this address.
  const std::string long_domain = std::string(63, 'd') + "." + std::string(63, 'd') + "." + std::string(63, 'd') + "." +
                                  std::string(58, 'd') + ".io";  // local "a@" makes 255 bytes
  // Guards the arithmetic above: if the sample were shorter, the limit wouldn't be tested.
  ASSERT_EQ(("a@" + long_domain).size(), 255u);
  const std::string refused[] = {
      "",
      "   ",
      "@example.com",
      "alice@example",
      "alice@.example.com",
      "alice@example.com.",
      "alice@@example.com",
      "alice@exa@mple.com",
      "al ice@example.com",
      "alice.@example.com",
      ".alice@example.com",
      "al..ice@example.com",
      "alice@-example.com",
      "alice@example-.com",
      "alice@exa_mple.com",
      "alice@example..com",
      "\"quoted\"@example.com",
      "alice@[127.0.0.1]",
      "alice\xFF@example.com",
      local65 + "@example.com",
      "a@" + long_domain,
  };
  for (const auto& e : refused) {
    auto r = validate_email(e);
    ASSERT_FALSE(r.has_value()) << e;
    // One text for the whole table: the caller isn't told which rule was broken.
    EXPECT_EQ(r.error().to_string(), "invalid email address");
  }
  EXPECT_TRUE(validate_email(local64 + "@example.com").has_value());
  // Dropping one letter of the domain brings the address to 254 bytes, the longest accepted.
  EXPECT_TRUE(validate_email("a@" + long_domain.substr(1)).has_value());  // 254 bytes
}

TEST(PasswordUserInputs, ProductWordsThenEmailParts) {
  using V = std::vector<std::string>;
  struct Case {
    std::optional<std::string> email;
    V expected;
  };
  // The two product words come first, with or without an address. Then follow the whole normalised
  // address, the part before the @ and the part after it. Empty parts are left out, so "@" adds
  // only itself, and text without an @ adds a single entry. The address needn't be valid.
  const Case cases[] = {
      {std::nullopt, {"holdmere", "gorv"}},
      {"", {"holdmere", "gorv"}},
      {"  ", {"holdmere", "gorv"}},
      {" \t\xE3\x80\x80", {"holdmere", "gorv"}},  // white space only, U+3000 included
      {" Alice@Example.COM ", {"holdmere", "gorv", "alice@example.com", "alice", "example.com"}},
      {"NoAtSign", {"holdmere", "gorv", "noatsign"}},
      {"@Host", {"holdmere", "gorv", "@host", "host"}},
      {"me@", {"holdmere", "gorv", "me@", "me"}},
      {"@", {"holdmere", "gorv", "@"}},
      {"a@b@c", {"holdmere", "gorv", "a@b@c", "a", "b@c"}},  // split at the first '@'
      {"\xC3\x89mile@X.org", {"holdmere", "gorv", "\xC3\x89mile@x.org", "\xC3\x89mile", "x.org"}},  // ASCII-only folding
  };
  for (const auto& c : cases) {
    // A missing address and an empty one are different arguments, but the first two rows expect
    // the same list for both.
    const auto got = c.email ? password_user_inputs(std::string_view(*c.email)) : password_user_inputs(std::nullopt);
    EXPECT_EQ(got, c.expected) << c.email.value_or("(none)");
  }
}

TEST(StrengthScale, ScoreThresholds) {
  struct Case {
    double guesses;
    int score;
  };
  // Each threshold is a power of ten plus 5, and reaching it is enough for the next score: 1004.9
  // still gives 0, and 1005 gives 1. The rows sit directly on either side of the four steps.
  const Case cases[] = {
      {1, 0},     {1004.9, 0}, {1005, 1},     {1e6 + 4, 1},   {1e6 + 5, 2},
      {1e8 + 4, 2}, {1e8 + 5, 3}, {1e10 + 4, 3}, {1e10 + 5, 4}, {1e300, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(score_from_guesses(c.guesses), c.score) << c.guesses;
}

TEST(StrengthScale, CrackTimeTexts) {
  struct Case {
    std::uint64_t seconds;
    const char* text;
  };
  // Units are counted in whole numbers and rounded down, so 3599 seconds are 59 minutes. A month
  // is 31 days (2678400 seconds) and a year is twelve of those, 372 days (32140800 seconds). From
  // 100 such years on, the text is "centuries", up to the largest 64-bit value. A count of one
  // takes the singular.
  const Case cases[] = {
      {0, "less than a second"},
      {1, "1 second"},
      {59, "59 seconds"},
      {60, "1 minute"},
      {3599, "59 minutes"},
      {3600, "1 hour"},
      {86399, "23 hours"},
      {86400, "1 day"},
      {2678399, "30 days"},
      {2678400, "1 month"},
      {32140799, "11 months"},
      {32140800, "1 year"},
      {64281600, "2 years"},
      {3214079999, "99 years"},
      {3214080000, "centuries"},
      {UINT64_MAX, "centuries"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_crack_time(c.seconds), c.text) << c.seconds;
}

TEST(Strength, ClearCases) {
  // An empty password is a valid question with a complete answer rather than an error, so a form
  // can ask before anything is typed.
  const auto empty = evaluate_password_strength("", password_user_inputs(std::nullopt));
  EXPECT_EQ(empty.score, 0);
  EXPECT_EQ(empty.label, "极弱");
  EXPECT_EQ(empty.crack_time_display, "less than a second");
  EXPECT_EQ(empty.char_count, 0u);
  EXPECT_FALSE(empty.meets_master_policy);
  // One guess is enough for an empty password, and the logarithm of 1 is 0.
  EXPECT_EQ(empty.guesses_log10, 0.0);

  const auto common = evaluate_password_strength("password", {});
  EXPECT_LE(common.score, 1);
  EXPECT_EQ(common.warning, "This is a top-10 common password.");
  EXPECT_FALSE(common.meets_master_policy);

  const auto strong = evaluate_password_strength("vellum-quasar-otter-Brisk-9-lantern", {});
  EXPECT_EQ(strong.score, 4);
  EXPECT_EQ(strong.label, "极强");
  EXPECT_EQ(strong.crack_time_display, "centuries");
  EXPECT_FALSE(strong.warning.has_value());
  EXPECT_TRUE(strong.suggestions.empty());
  EXPECT_TRUE(strong.meets_master_policy);
  // Agrees with the score: 4 needs more than ten thousand million guesses, so the logarithm must
  // be above 10.
  EXPECT_GT(strong.guesses_log10, 10.0);
}

TEST(Strength, FeedbackComesOnlyFromTheKnownTexts) {
  // The closed set of warnings. A text from the estimator that isn't listed here, such as a
  // reworded one, fails the test. Code that translates or matches these texts can rely on the same
  // list.
  const std::set<std::string> warnings = {
      "Straight rows of keys are easy to guess.",
      "Short keyboard patterns are easy to guess.",
      "Repeats like \"aaa\" are easy to guess.",
      "Repeats like \"abcabcabc\" are only slightly harder to guess than \"abc\".",
      "This is a top-10 common password.",
      "This is a top-100 common password.",
      "This is a very common password.",
      "This is similar to a commonly used password.",
      "Sequences like abc or 6543 are easy to guess.",
      "Recent years are easy to guess.",
      "A word by itself is easy to guess.",
      "Dates are often easy to guess.",
      "Names and surnames by themselves are easy to guess.",
      "Common names and surnames are easy to guess.",
  };
  const std::set<std::string> suggestions = {
      "Use a few words, avoid common phrases.",
      "No need for symbols, digits, or uppercase letters.",
      "Add another word or two. Uncommon words are better.",
      "Capitalization doesn't help very much.",
      "All-uppercase is almost as easy to guess as all-lowercase.",
      "Reversed words aren't much harder to guess.",
      "Predictable substitutions like '@' instead of 'a' don't help very much.",
      "Use a longer keyboard pattern with more turns.",
      "Avoid repeated words and characters.",
      "Avoid sequences.",
      "Avoid recent years.",
      "Avoid years that are associated with you.",
      "Avoid dates and years that are associated with you.",
  };
  // One sample per kind of weakness the estimator knows.
  struct Case {
    const char* password;
    const char* warning;  // nullptr: no warning
  };
  // The warning names the main weakness found. Some rows have none although the password is weak,
  // for instance one built from the user's own words; advice then comes from the suggestions
  // alone.
  const Case cases[] = {
      {"", nullptr},
      {"Password", "This is a top-10 common password."},
      {"asdfgh", "This is a top-100 common password."},
      {"P@ssw0rd", "This is similar to a commonly used password."},
      {"zxcvfr", "Short keyboard patterns are easy to guess."},
      {"aaaaaaa", "Repeats like \"aaa\" are easy to guess."},
      {"abcabcabc", "Repeats like \"abcabcabc\" are only slightly harder to guess than \"abc\"."},
      {"abcdefgh", "Sequences like abc or 6543 are easy to guess."},
      {"12/05/1987", "Dates are often easy to guess."},
      {"holdmere", nullptr},  // a user word: advice but no warning
      {"qwertyuiop", "This is a very common password."},
      {"PASSWORD", "This is a top-10 common password."},  // case does not hide it
      {"Tr0ub4dour", nullptr},
      {"1q2w3e4r", "This is a very common password."},
      {"alice2019", nullptr},
  };
  for (const auto& c : cases) {
    // The address makes "alice" a known word, which matters for the last row.
    const auto r = evaluate_password_strength(c.password, password_user_inputs("alice@example.com"));
    if (r.warning) {
      EXPECT_TRUE(warnings.contains(*r.warning)) << c.password << ": " << *r.warning;
    }
    // A missing warning and a null pointer are both mapped to "(none)", so one comparison covers
    // the rows with and without a warning.
    EXPECT_EQ(r.warning.value_or("(none)"), c.warning ? c.warning : "(none)") << c.password;
    for (const auto& s : r.suggestions) EXPECT_TRUE(suggestions.contains(s)) << c.password << ": " << s;
    // A score of 2 or less must come with at least one suggestion, so the user of a weak password
    // isn't left without advice.
    if (r.score <= 2) {
      EXPECT_FALSE(r.suggestions.empty()) << c.password;
    }
  }
}

TEST(Strength, UserInputsCountAsKnownWords) {
  const std::string pw = "quixotewonderland";
  const auto alone = evaluate_password_strength(pw, {});
  // The same password is scored twice. Listed as a known word it costs fewer guesses, and few
  // enough for score 0, which means below 1005.
  const auto known = evaluate_password_strength(pw, {"quixotewonderland"});
  EXPECT_LT(known.guesses_log10, alone.guesses_log10);
  EXPECT_EQ(known.score, 0);
}

TEST(MasterPassword, Policy) {
  struct Case {
    const char* password;
    // Without a value, the policy is applied with the product words alone.
    std::optional<const char*> email;
    const char* error;  // nullptr: accepted
  };
  // Length is counted in characters, not bytes: eight Chinese characters pass, and seven random
  // ASCII characters don't, whatever their strength. The last two rows use the same password: it
  // is accepted for another person's address and refused for the one whose local part it repeats.
  // That address is given with capitals and a leading space, so it must be normalised before it is
  // compared.
  const Case cases[] = {
      {"Xk9#mQ2", std::nullopt, kTooShort.c_str()},                     // 7 characters, however random
      {"vellum-quasar-otter-Brisk", std::nullopt, nullptr},
      {"我的保险箱很安全", std::nullopt, nullptr},                        // 8 characters, 24 bytes
      {"password1", std::nullopt, kTooWeak.c_str()},
      {"holdmeregorv", std::nullopt, kTooWeak.c_str()},                 // the product words are known
      {"quixotewonderland", "bob@example.com", nullptr},
      {"quixotewonderland", " QuixoteWonderland@Example.com", kTooWeak.c_str()},  // the e-mail's local part
  };
  for (const auto& c : cases) {
    // The address is turned into a string_view only when there is one; the other branch passes
    // nullopt, since a null pointer can't be turned into a view.
    auto r = c.email ? validate_master_password(c.password, std::string_view(*c.email))
                     : validate_master_password(c.password, std::nullopt);
    if (c.error == nullptr) {
      ASSERT_TRUE(r.has_value()) << c.password << ": " << r.error().to_string();
      // On success the full evaluation is returned, and it must agree with the decision.
      EXPECT_TRUE(r->meets_master_policy);
    } else {
      ASSERT_FALSE(r.has_value()) << c.password;
      EXPECT_EQ(r.error().to_string(), c.error) << c.password;
    }
  }
}

TEST(Strength, ReplyShape) {
  const auto j = evaluate_password_strength("", {}).to_json();
  // Compares the serialised text, which pins the names, their alphabetical order and the types:
  // the logarithm stays 0.0 rather than 0, and a missing warning is written as null instead of
  // being left out.
  EXPECT_EQ(j.dump(),
            "{\"char_count\":0,\"crack_time_display\":\"less than a second\",\"guesses_log10\":0.0,\"label\":\"极弱\","
            "\"meets_master_policy\":false,\"score\":0,\"suggestions\":[\"Use a few words, avoid common phrases.\","
            "\"No need for symbols, digits, or uppercase letters.\"],\"warning\":null}");
  const auto w = evaluate_password_strength("password", {}).to_json();
  // When there is a warning, the same member holds the text itself.
  EXPECT_EQ(w["warning"], "This is a top-10 common password.");
}
