#include <gtest/gtest.h>

#include <string>

#include "import/dotenv.h"

using namespace gorv::import;
using namespace gorv::records;

namespace {
std::string p(const char* a, const char* b) { return std::string(a) + b; }
}  // namespace

TEST(ClassifyApiSecret, ProviderSettings) {
  struct Case {
    std::string key, value, title;
    InjectMode mode;
    std::optional<std::string> header, prefix;
    std::string host;
    RiskTier risk;
    std::size_t rule_count;
  };
  const Case cases[] = {
      {"ANTHROPIC_API_KEY", p("sk-", "ant-") + "x", "Anthropic (ANTHROPIC_API_KEY)", InjectMode::Header, "x-api-key",
       "", "api.anthropic.com", RiskTier::Medium, 1},
      {"STRIPE", p("rk_", "live_") + "x", "Stripe Live (STRIPE)", InjectMode::Header, "Authorization", "Bearer ",
       "api.stripe.com", RiskTier::High, 2},
      {"STRIPE", p("sk_", "test_") + "x", "Stripe Test (STRIPE)", InjectMode::Header, "Authorization", "Bearer ",
       "api.stripe.com", RiskTier::Low, 1},
      {"AWS_ACCESS_KEY_ID", p("AK", "IA") + "ABCDEFGHIJKL", "AWS IAM (AWS_ACCESS_KEY_ID)", InjectMode::Env,
       std::nullopt, std::nullopt, "sts.amazonaws.com", RiskTier::High, 1},
      {"SLACK", p("xox", "p-") + "1", "Slack Token (SLACK)", InjectMode::Header, "Authorization", "Bearer ",
       "slack.com", RiskTier::Medium, 1},
  };
  const std::vector<GitRepoBinding> bindings = {make_import_binding("github.com/brenso/pemla")};
  for (const auto& c : cases) {
    const auto got = classify_api_secret(c.key, c.value, "prod", bindings);
    ASSERT_TRUE(got) << c.key;
    EXPECT_EQ(got->title, c.title);
    EXPECT_EQ(got->env, "prod");
    EXPECT_EQ(got->env_var, c.key);
    EXPECT_EQ(got->value, c.value);
    EXPECT_EQ(got->inject_mode, c.mode);
    EXPECT_EQ(got->header_name, c.header);
    EXPECT_EQ(got->header_prefix, c.prefix);
    EXPECT_EQ(got->allowed_hosts, std::vector<std::string>{c.host});
    EXPECT_EQ(got->risk_tier, c.risk);
    EXPECT_EQ(got->rules.size(), c.rule_count);
    EXPECT_EQ(got->git_repos, bindings);
    ASSERT_EQ(got->tags.size(), 2u);
    EXPECT_EQ(got->tags[0], "imported-env");
    EXPECT_FALSE(got->expires_at || got->previous_value || got->rotation_grace_until);
    EXPECT_TRUE(got->history.empty());
  }
}

TEST(ClassifyApiSecret, PaymentAndCloudRules) {
  const auto live = classify_api_secret("K", p("sk_", "live_") + "x", "dev", {});
  ASSERT_TRUE(live);
  ASSERT_EQ(live->rules.size(), 2u);
  EXPECT_EQ(live->rules[0].methods, (std::vector<std::string>{"GET", "HEAD"}));
  EXPECT_EQ(live->rules[0].path_prefix, "/v1/");
  EXPECT_EQ(live->rules[0].action, PolicyAction::Allow);
  EXPECT_EQ(live->rules[0].max_ttl_sec, 3600u);
  EXPECT_EQ(live->rules[1].methods, (std::vector<std::string>{"POST", "DELETE"}));
  EXPECT_EQ(live->rules[1].action, PolicyAction::RequireApproval);
  EXPECT_EQ(live->rules[1].max_ttl_sec, 300u);
  EXPECT_TRUE(live->git_repos.empty());

  const auto openai = classify_api_secret("K", p("sk-", "proj"), "dev", {});
  ASSERT_TRUE(openai);
  ASSERT_EQ(openai->rules.size(), 1u);
  EXPECT_EQ(openai->rules[0].methods, (std::vector<std::string>{"GET", "HEAD", "POST"}));
  EXPECT_EQ(openai->rules[0].path_prefix, "/");
}

TEST(ParseAndClassify, SplitsSecretsFromEntriesInFileOrder) {
  const std::string text = "OPENAI_API_KEY=" + p("sk-", "abc") + "\nLOG_LEVEL=debug\nDB_PASSWORD=hunter2\n" +
                           "GH=" + p("gh", "s_") + "notrecognised\n";
  const auto out = parse_and_classify_dotenv(text, "dev", "git@github.com:Brenso/Pemla.git");
  ASSERT_EQ(out.api_secrets.size(), 1u);
  ASSERT_EQ(out.api_secrets[0].git_repos.size(), 1u);
  EXPECT_EQ(out.api_secrets[0].git_repos[0].repo_id, "github.com/brenso/pemla");
  EXPECT_EQ(out.api_secrets[0].git_repos[0].auto_inject_mode, "proxy_placeholder");
  EXPECT_TRUE(out.api_secrets[0].git_repos[0].branch_env_map.empty());
  ASSERT_EQ(out.entries.size(), 3u);
  EXPECT_EQ(out.entries[0].key, "LOG_LEVEL");
  EXPECT_FALSE(out.entries[0].secret);
  EXPECT_TRUE(out.entries[1].secret);
  EXPECT_EQ(out.entries[2].key, "GH");
  EXPECT_FALSE(out.entries[2].secret);  // no secret word, no credentials

  const auto unbound = parse_and_classify_dotenv(text, "dev", "   ");
  EXPECT_TRUE(unbound.api_secrets[0].git_repos.empty());
}
