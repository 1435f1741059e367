/*
 * Pins down how command arguments are read out of a JSON value by key. Each reader is fed a table
 * of values under the key "k" and must either return the value unchanged or treat it as absent,
 * with no conversion between JSON types. Absent then shows up as an error, an empty optional, the
 * caller's default, an empty list or a JSON null, depending on the reader.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ffi/args.h"

using nlohmann::json;
using namespace gorv::ffi;

namespace {

// The text is pasted in as raw JSON, so a string value must bring its own quotes: 5 gives {"k":5},
// while "5" with quotes gives a string. Text that is not JSON makes the parse throw.
json args_with(const char* value_text) { return json::parse(std::string(R"({"k":)") + value_text + "}"); }

}  // namespace

TEST(FfiArgs, RequiredTextTakesOnlyStringsAndKeepsThemAsGiven) {
  struct Case {
    const char* value;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {R"("  padded ")", "  padded "},
      {R"("")", ""},
      {"null", std::nullopt},
      {"5", std::nullopt},
      {"true", std::nullopt},
      {R"(["a"])", std::nullopt},
      {R"({"a":1})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = req_str(args_with(c.value), "k");
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << c.value;
      EXPECT_EQ(*got, *c.expected);
    } else {
      ASSERT_FALSE(got.has_value()) << c.value;
      EXPECT_EQ(got.error(), "missing string argument `k`");
    }
    // The optional reader shares the table: where the required one reports an error, this one
    // gives nullopt, so a wrong type looks the same as a missing key.
    EXPECT_EQ(opt_str(args_with(c.value), "k"), c.expected) << c.value;
  }
}

TEST(FfiArgs, NonObjectArgsMakeEveryKeyAbsent) {
  // The array and the bare string both contain the text k, which must not be mistaken for a key.
  // The empty object is the plain case of a missing key.
  for (const char* text : {"null", "[\"k\",\"v\"]", "\"k\"", "7", "{}"}) {
    const json args = json::parse(text);
    EXPECT_FALSE(req_str(args, "k").has_value()) << text;
    EXPECT_EQ(str_or(args, "k", "dflt"), "dflt") << text;
    EXPECT_EQ(count_or(args, "k", 100), 100u) << text;
    EXPECT_FALSE(opt_i64(args, "k").has_value()) << text;
    EXPECT_TRUE(flag_or(args, "k", true)) << text;
    EXPECT_TRUE(str_list(args, "k").empty()) << text;
    EXPECT_TRUE(arg_record(args, "k").is_null()) << text;
  }
}

// One number table for both readers: a count takes only non-negative
// integers up to 2^64-1, a signed integer only integers within 64 bits.
TEST(FfiArgs, CountsAndSignedIntegersReadOnlyWholeNumbersInRange) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> count;
    std::optional<std::int64_t> signed_value;
  };
  // The two columns part at the sign and at 2^63: -1 is no count, and 9223372036854775808 is a
  // count but one too large for the signed reader. A number written with a fraction or exponent is
  // refused even when its value is whole, as with 20.0 and 1e3.
  const Case cases[] = {
      {"0", 0, 0},
      {"20", 20, 20},
      {"-1", std::nullopt, -1},
      {"-5", std::nullopt, -5},
      {"9223372036854775807", INT64_MAX, INT64_MAX},
      {"9223372036854775808", 9223372036854775808ULL, std::nullopt},
      {"-9223372036854775808", std::nullopt, INT64_MIN},
      {"18446744073709551615", UINT64_MAX, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt},  // one past the top reads as a float
      {"2.5", std::nullopt, std::nullopt},
      {"20.0", std::nullopt, std::nullopt},
      {"-1.0", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {R"("20")", std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(opt_count(args_with(c.value), "k"), c.count) << c.value;
    // No row holds 100 itself, so getting 100 back shows that the default was used.
    EXPECT_EQ(count_or(args_with(c.value), "k", 100), c.count.value_or(100)) << c.value;
    EXPECT_EQ(opt_i64(args_with(c.value), "k"), c.signed_value) << c.value;
  }
}

TEST(FfiArgs, FlagsTakeOnlyJsonBooleans) {
  struct Case {
    const char* value;
    bool with_false_default;
    bool with_true_default;
    bool is_true;
  };
  // Running both defaults separates a value that was read from one that was ignored: "false" gives
  // false twice, while 1 gives back whichever default was passed. The last column has no default
  // and is false for anything but true.
  const Case cases[] = {
      {"true", true, true, true},
      {"false", false, false, false},
      {R"("true")", false, true, false},
      {"1", false, true, false},
      {"null", false, true, false},
  };
  for (const auto& c : cases) {
    const json a = args_with(c.value);
    EXPECT_EQ(flag_or(a, "k", false), c.with_false_default) << c.value;
    EXPECT_EQ(flag_or(a, "k", true), c.with_true_default) << c.value;
    EXPECT_EQ(flag_is_true(a, "k"), c.is_true) << c.value;
  }
}

TEST(FfiArgs, TextListsSkipNonStrings) {
  // Strings are kept untrimmed, and the empty one stays in the list. Other elements are skipped
  // without failing the whole list.
  EXPECT_EQ(str_list(args_with(R"(["a", 1, null, " b ", ["c"], ""])"), "k"),
            (std::vector<std::string>{"a", " b ", ""}));
  // A lone string is not promoted to a list of one.
  EXPECT_TRUE(str_list(args_with(R"("a")"), "k").empty());
  EXPECT_TRUE(str_list(args_with(R"({"a":"b"})"), "k").empty());
}

TEST(FfiArgs, RecordsAreHandedOverWhole) {
  const json a = json::parse(R"({"payload":{"kind":"login"},"n":null})");
  EXPECT_EQ(arg_record(a, "payload"), json::parse(R"({"kind":"login"})"));
  EXPECT_TRUE(arg_record(a, "n").is_null());
  EXPECT_TRUE(arg_record(a, "absent").is_null());
  // The pointer tells a missing key (null pointer) from a key whose value is JSON null (valid
  // pointer), which arg_record reports alike.
  EXPECT_EQ(arg_value(a, "absent"), nullptr);
  EXPECT_NE(arg_value(a, "n"), nullptr);
}
