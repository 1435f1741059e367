// Reading Bitwarden exports: the strict JSON reader, the CSV reader and its
// header rules, and the form detection.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "import/bitwarden/format.h"
#include "support/bitwarden_fixtures.h"

namespace bw = gorv::import::bitwarden;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using gorv::testing::bitwarden_data;

TEST(BitwardenForm, TrimsUnicodeWhiteSpaceButNotTheByteOrderMark) {
  struct Case {
    std::string text;
    bw::ExportForm form;
  } cases[] = {
      {"", bw::ExportForm::Empty},
      {" \n\t\r\n  ", bw::ExportForm::Empty},
      {"\u3000\u00a0 ", bw::ExportForm::Empty},
      {"\n  {\"items\": []}\n", bw::ExportForm::Json},
      {"\ufeff  \n", bw::ExportForm::Csv},
      {"\ufeff{\"items\": []}", bw::ExportForm::Csv},
      {"type,name\n1,x", bw::ExportForm::Csv},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bw::detect_form(bw::trim_export(c.text)), c.form) << c.text;
  }
}

TEST(BitwardenJsonReader, ReadsTheFullFixture) {
  auto file = bw::read_bw_export(bitwarden_data("plain_export.json"));
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_FALSE(file->encrypted);
  ASSERT_EQ(file->folders.size(), 3u);
  EXPECT_EQ(file->folders[0].id, "f-work");
  EXPECT_EQ(file->folders[0].name, " Work ");
  ASSERT_EQ(file->items.size(), 13u);

  const auto& github = file->items[0];
  EXPECT_EQ(github.type, 1);
  EXPECT_EQ(github.name, "  GitHub ");
  EXPECT_TRUE(github.favorite);
  ASSERT_EQ(github.fields.size(), 3u);
  EXPECT_EQ(github.fields[0].type, 1);
  EXPECT_EQ(github.fields[2].value, " eu ");
  ASSERT_TRUE(github.login.has_value());
  ASSERT_EQ(github.login->uris.size(), 9u);
  EXPECT_FALSE(github.login->uris[0].match.has_value());
  EXPECT_FALSE(github.login->uris[3].uri.has_value());
  EXPECT_EQ(github.login->uris[5].uri, "^https://.*\\.github\\.io");
  EXPECT_EQ(github.login->password, " p@ss word ");

  EXPECT_FALSE(file->items[3].notes.has_value());  // null reads as absent
  EXPECT_FALSE(file->items[3].name.has_value());

  const auto& card = file->items[6];
  ASSERT_TRUE(card.card.has_value());
  std::vector<std::string> names;
  for (const auto& [k, v] : card.card->strings) names.push_back(k);
  // String members only, in byte order; null, number and object members are gone.
  EXPECT_EQ(names, (std::vector<std::string>{"brand", "cardholderName", "code", "empty", "expMonth", "number"}));
  EXPECT_FALSE(file->items[12].card.has_value());  // a string is not an object

  ASSERT_TRUE(file->items[9].ssh_key.has_value());
  EXPECT_EQ(file->items[9].ssh_key->public_key, "ssh-rsa AAAAB3 old");
  EXPECT_EQ(file->items[10].type, 6);
}

TEST(BitwardenJsonReader, AcceptsWhatTheFormatAllows) {
  const char* accepted[] = {
      "{}",
      "{\"items\": [], \"folders\": []}",
      "{\"Items\": [{\"name\": \"no type, but the key is not `items`\"}]}",
      "{\"x\": 1, \"x\": 2}",  // repeated undeclared keys are ignored
      "{\"items\": [{\"type\": 1, \"notes\": null, \"login\": null, \"sshKey\": null, \"card\": null}]}",
      "{\"items\": [{\"\\u0074ype\": 255}]}",
      "{\"kdfIterations\": 4294967295, \"kdfMemory\": 0, \"salt\": null}",
      "{\"items\": [{\"type\": -0}]}",
      "{\"items\": [{\"type\": 3, \"card\": [1, {\"a\": [true, false, null]}, \"s\", -1.5e3]}]}",
      "{\"items\": [{\"type\": 1, \"fields\": [{}], \"login\": {\"uris\": [{}]}}]}",
  };
  for (const char* text : accepted) {
    auto file = bw::read_bw_export(text);
    EXPECT_TRUE(file.has_value()) << text << " -> " << file.error();
  }
  auto file = bw::read_bw_export("{\"items\": [{\"\\u0074ype\": 255, \"fields\": [{}]}]}");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->items[0].type, 255);
  EXPECT_EQ(file->items[0].fields[0].type, 0);
}

TEST(BitwardenJsonReader, RefusesWithAKeyPathAndAPosition) {
  struct Case {
    const char* text;
    const char* description;
  } cases[] = {
      {"{\n  \"items\": [\n    {\"name\": \"x\"}\n  ]\n}", "items[0]: missing field `type` at line 3 column 17"},
      {"{\"items\": [{\"type\": 1, \"favorite\": null}]}", "items[0].favorite: invalid type: null, expected a boolean"},
      {"{\"items\": [{\"type\": 1, \"login\": {\"uris\": null}}]}",
       "items[0].login.uris: invalid type: null, expected an array"},
      {"{\"items\": [], \"items\": []}", "duplicate field `items` at line 1 column 15"},
      {"{\"items\": [{\"type\": 1, \"name\": null, \"name\": \"x\"}]}", "items[0]: duplicate field `name`"},
      {"{\"items\": [{\"type\": 256}]}", "items[0].type: number out of range for an unsigned 8-bit integer"},
      {"{\"items\": [{\"type\": -1}]}", "items[0].type: invalid value: a negative number"},
      {"{\"items\": [{\"type\": 1.0}]}", "items[0].type: invalid type: a fractional number"},
      {"{\"items\": [{\"type\": 1e0}]}", "items[0].type: invalid type: a fractional number"},
      {"{\"items\": [{\"type\": \"1\"}]}", "items[0].type: invalid type: a string, expected an unsigned 8-bit integer"},
      {"{\"kdfIterations\": 4294967296}", "kdfIterations: number out of range for an unsigned 32-bit integer or null"},
      {"{\"folders\": [{\"id\": \"a\"}]}", "folders[0]: missing field `name`"},
      {"{\"folders\": [{\"id\": null, \"name\": \"n\"}]}", "folders[0].id: invalid type: null, expected a string"},
      {"{\"encrypted\": null}", "encrypted: invalid type: null, expected a boolean"},
      {"{\"items\": [{\"type\": 1, \"fields\": [{\"type\": null}]}]}", "items[0].fields[0].type: invalid type: null"},
      {"{\"items\": [{\"type\": 1, \"login\": {\"uris\": [{\"match\": 300}]}}]}",
       "items[0].login.uris[0].match: number out of range"},
      {"{\"items\": [{\"type\": 1, \"login\": 7}]}", "items[0].login: invalid type: a number, expected an object or null"},
      {"{\"items\": {}}", "items: invalid type: an object, expected an array"},
      {"{} x", "trailing characters after the top-level object at line 1 column 4"},
      {"{\"a\":\"中文\", \"items\": 5}", "at line 1 column 21"},
      {"{\"items\": [", "unexpected end of input"},
      {"{\"x\": [1,]}", "expected a JSON value at line 1 column 10"},
      {"{\"a\": 01}", "expected `,` or `}`"},
      {"{\"a\" 1}", "expected `:`"},
      {"{\"a\": \"\\ud800\"}", "unpaired surrogate"},
      {"{\"a\": \"tab\there\"}", "control character in a string"},
      {"{\"a\": \"\\x\"}", "invalid escape"},
      {"{\"a\": \"\xff\"}", "invalid UTF-8"},
      {"[]", "invalid type: an array, expected an object at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto file = bw::read_bw_export(c.text);
    ASSERT_FALSE(file.has_value()) << c.text;
    EXPECT_THAT(file.error(), HasSubstr(c.description)) << c.text;
  }
}

TEST(BitwardenJsonReader, DeepNestingIsAFaultNotACrash) {
  const std::string deep = "{\"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto file = bw::read_bw_export(deep);
  ASSERT_FALSE(file.has_value());
  EXPECT_THAT(file.error(), HasSubstr("nesting too deep"));
  const std::string card = "{\"items\": [{\"type\": 3, \"card\": {\"a\": " + std::string(5000, '[') + "}}]}";
  EXPECT_FALSE(bw::read_bw_export(card).has_value());
}

TEST(BitwardenJsonReader, FaultDescriptionsNeverQuoteTheInput) {
  const std::string marker = "hunter2-MARKER";
  const std::string texts[] = {
      "{\"items\": [{\"type\": 1, \"login\": {\"password\": \"" + marker,
      "{\"items\": [{\"type\": 1, \"login\": {\"password\": \"" + marker + "\"}}]",
      "{\"items\": [{\"type\": 1, \"login\": {\"password\": [\"" + marker + "\"]}}]}",
      "{\"items\": [{\"type\": 1, \"login\": {\"password\": \"" + marker + "\" \"totp\": 5}}]}",
      "{\"items\": [{\"type\": 1, \"login\": {\"password\": " + marker + "}}]}",
      "{\"items\": [{\"type\": 1, \"" + marker + "\": 1, \"" + marker + "\": 2, \"type\": 2}]}",
      "{\"items\": [{\"type\": 1}]} " + marker,
  };
  for (const auto& text : texts) {
    auto file = bw::read_bw_export(text);
    ASSERT_FALSE(file.has_value()) << text;
    EXPECT_THAT(file.error(), Not(HasSubstr("MARKER"))) << file.error();
    EXPECT_THAT(file.error(), Not(HasSubstr("hunter2"))) << file.error();
  }
}

TEST(BitwardenCsv, QuoteStateMachine) {
  using Records = std::vector<bw::CsvRecord>;
  struct Case {
    std::string text;
    Records records;
  } cases[] = {
      {"a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"\"a \"\"b\"\" c\"", {{"a \"b\" c"}}},
      {"x\"y", {{"x\"y"}}},
      {" \"word\",z", {{" \"word\"", "z"}}},
      {"\"abc\"def", {{"abcdef"}}},
      {"\"\"z", {{"z"}}},
      {"\"\",x", {{"", "x"}}},
      {"\"a,b\nc\"", {{"a,b\nc"}}},
      {"a,\"b\r\nc\",d", {{"a", "b\r\nc", "d"}}},
      {"a\r\nb\rc", {{"a"}, {"b"}, {"c"}}},
      {"a\r\rb", {{"a"}, {""}, {"b"}}},
      {"a\n", {{"a"}}},
      {"a\n\nb", {{"a"}, {""}, {"b"}}},
      {"a,b,", {{"a", "b", ""}}},
      {",", {{"", ""}}},
      {"\"q\"", {{"q"}}},
      {"名前,\"値,です\"", {{"名前", "値,です"}}},
  };
  for (const auto& c : cases) {
    auto records = bw::parse_csv_records(c.text);
    ASSERT_TRUE(records.has_value()) << c.text << " -> " << records.error();
    EXPECT_EQ(*records, c.records) << c.text;
  }
  struct Refusal {
    std::string text;
    std::string_view error;
  } refusals[] = {
      {"\"\"", bw::kCsvEmpty},
      {"", bw::kCsvEmpty},
      {"\"", bw::kCsvUnclosedQuote},
      {"a,\"b", bw::kCsvUnclosedQuote},
      {"\"a\"\"", bw::kCsvUnclosedQuote},
  };
  for (const auto& r : refusals) {
    auto records = bw::parse_csv_records(r.text);
    ASSERT_FALSE(records.has_value()) << r.text;
    EXPECT_EQ(records.error(), r.error) << r.text;
  }
}

TEST(BitwardenCsv, HeaderNormalisationAndColumns) {
  struct Case {
    std::string raw;
    std::string normalised;
  } cases[] = {
      {"\ufeffFolder", "folder"},
      {" Name ", "name"},
      {"TYPE", "type"},
      {"\ufeff\ufeffLogin_URI", "login_uri"},
      {"  \ufefftype", "type"},       // trimming comes first, then the mark is leading
      {"\ufeff  type", "  type"},     // the mark shields the blanks from trimming
      {"Ünïcode", "Ünïcode"},          // only A-Z fold
  };
  for (const auto& c : cases) EXPECT_EQ(bw::normalise_csv_header(c.raw), c.normalised) << c.raw;

  auto cols = bw::find_csv_columns({"\ufeffFolder", "TYPE", " Name ", "name", "login_totp"});
  ASSERT_TRUE(cols.has_value());
  EXPECT_EQ(cols->folder, 0u);
  EXPECT_EQ(cols->type, 1u);
  EXPECT_EQ(cols->name, 2u);  // leftmost wins
  EXPECT_EQ(cols->login_totp, 4u);
  EXPECT_FALSE(cols->notes.has_value());

  EXPECT_EQ(bw::find_csv_columns({"folder"}).error(), bw::kCsvMissingType);
  EXPECT_EQ(bw::find_csv_columns({"name"}).error(), bw::kCsvMissingType);
  EXPECT_EQ(bw::find_csv_columns({"type", "title"}).error(), bw::kCsvMissingName);

  const bw::CsvRecord row = {"  a  ", "b"};
  EXPECT_EQ(bw::csv_value(row, 0), "a");
  EXPECT_EQ(bw::csv_value(row, 5), "");
  EXPECT_EQ(bw::csv_value(row, std::nullopt), "");
}

TEST(BitwardenCsv, LoginUriSplitting) {
  EXPECT_EQ(bw::split_login_uris("https://a.test, ,https://b.test,"),
            (std::vector<std::string>{"https://a.test", "https://b.test"}));
  EXPECT_EQ(bw::split_login_uris(" x "), (std::vector<std::string>{"x"}));
  EXPECT_TRUE(bw::split_login_uris(" , ,").empty());
  EXPECT_TRUE(bw::split_login_uris("").empty());
}

TEST(BitwardenPreviewRecord, JsonKeys) {
  // Every count different, and the two flags apart, so a swapped pair of
  // fields cannot pass.
  bw::BitwardenPreview p{"csv", true, false, 28, 2, 3, 4, 5, 6, 7};
  const auto j = bw::to_json(p);
  EXPECT_EQ(j.dump(),
            "{\"card_count\":6,\"encrypted\":true,\"format\":\"csv\",\"identity_count\":7,\"login_count\":2,"
            "\"needs_password\":false,\"note_count\":4,\"ssh_count\":5,\"total_items\":28,\"totp_count\":3}");
}

}  // namespace
