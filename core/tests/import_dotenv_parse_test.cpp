#include <gtest/gtest.h>

#include <string>

#include "import/dotenv_parse.h"

using namespace gorv::import;

namespace {
// Provider prefixes are glued at run time so this file never looks like a
// leaked credential to scanners.
std::string p(const char* a, const char* b) { return std::string(a) + b; }
}  // namespace

TEST(DotenvLines, BomCrlfExportCommentsAndQuoting) {
  const std::string text =
      "\xEF\xBB\xBF# header\r\n"
      "export API_URL=https://example.test/a#frag\r\n"
      "GREETING=hello # trailing comment\r\n"
      "EMPTY=\r\n"
      "=novalue\r\n"
      "no equals here\r\n"
      "DQ=\"a\\nb\\\"c\\\\d\\qe\" ignored\r\n"
      "SQ='raw\\n  kept' tail\r\n"
      "OPEN=\"unterminated \\\r\n"
      "  SPACED  =   value with spaces   \r\n"
      "exported=1\n"
      "export\tTABBED=x\n"
      "DUP=1\nDUP=2";
  const auto lines = parse_dotenv_lines(text);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"API_URL", "https://example.test/a#frag"},
      {"GREETING", "hello"},
      {"EMPTY", ""},
      {"DQ", "a\nb\"c\\d\\qe"},
      {"SQ", "raw\\n  kept"},
      {"OPEN", "unterminated "},
      {"SPACED", "value with spaces"},
      {"exported", "1"},
      {"TABBED", "x"},
      {"DUP", "1"},
      {"DUP", "2"},
  };
  ASSERT_EQ(lines.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(lines[i].key, want[i].first) << i;
    EXPECT_EQ(lines[i].value, want[i].second) << i;
  }
}

TEST(DotenvLines, LoneCarriageReturnDoesNotBreakALine) {
  const auto lines = parse_dotenv_lines("A=1\rB=2\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].key, "A");
  EXPECT_EQ(lines[0].value, "1\rB=2");
}

TEST(DotenvSecretFlag, Rules) {
  struct Case { std::string key, value; bool secret; };
  const Case cases[] = {
      {"LOG_LEVEL", "debug", false},
      {"GITHUB_TOKEN", "", false},
      {"NEXT_PUBLIC_API_KEY", "abc", false},
      {"NEXT_PUBLIC_SECRET_TOKEN", "abc", true},
      {"VITE_PRIVATE_THING", "abc", true},
      {"STRIPE_PUBLISHABLE_KEY", "whatever", false},
      {"ANY_SECRET", p("pk_", "live_") + "abcdef", false},
      {"ANY_SECRET", p("pk_", "test_"), false},
      {"ANY_SECRET", "pk_live", true},  // shorter than the prefix
      {"DB", "postgres://user:pw@db.example.test/app", true},
      {"DB", "postgres://db.example.test/app", false},
      {"DB", "postgres://user@db.example.test/app", false},
      {"DB", "postgres://db.example.test/p:a@b", false},  // '@' only in the path
      {"database_url", "sqlite:///x", true},
      {"MY_DSN", "x", true},
      {"SIGNING_SALT", "x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(env_entry_is_secret(c.key, c.value), c.secret) << c.key << "=" << c.value;
}

TEST(ApiProviderDetection, PrefixOrderAndLengths) {
  struct Case { std::string key, value; std::optional<ApiProvider> want; };
  const Case cases[] = {
      {"ANTHROPIC_API_KEY", p("sk-", "ant-") + "api03-xyz", ApiProvider::Anthropic},
      {"K", p("sk-", "ant-"), ApiProvider::Anthropic},
      {"K", p("sk-", "an") + "t", ApiProvider::OpenAI},  // six bytes of the longer prefix
      {"K", p("rk_", "live_") + "abc", ApiProvider::StripeLive},
      {"K", p("sk_", "live_") + "abc", ApiProvider::StripeLive},
      {"K", p("sk_", "test_") + "abc", ApiProvider::StripeTest},
      {"K", p("pk_", "live_") + "abc", std::nullopt},
      {"K", p("sk-", "proj-abc"), ApiProvider::OpenAI},
      {"K", p("gh", "p_") + "abc", ApiProvider::GitHub},
      {"K", p("gh", "u_"), ApiProvider::GitHub},
      {"K", p("github_", "pat_"), ApiProvider::GitHub},
      {"K", p("gh", "s_") + "abcdef", std::nullopt},
      {"K", p("AK", "IA") + "ABCDEFGHIJK", std::nullopt},   // 15 bytes
      {"K", p("AK", "IA") + "ABCDEFGHIJKL", ApiProvider::Aws},  // 16 bytes
      {"K", p("xox", "b-") + "1", ApiProvider::Slack},
      {"K", p("xox", "a-") + "1", std::nullopt},
      {"RESEND_API_KEY", "re_abc", ApiProvider::Resend},
      {"resend_key", "re_abc", ApiProvider::Resend},
      {"MAIL_KEY", "re_abc", std::nullopt},
      {"K", "", std::nullopt},
      {"K", "sk", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_api_provider(c.key, c.value), c.want) << c.key << "=" << c.value;
}
