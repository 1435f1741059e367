/*
 * Splits the text of a `.env` file into API secrets and ordinary environment entries. Each parsed
 * line goes first to classify_api_secret, which asks detect_api_provider about it and, on a match,
 * fills a payload from that provider's row in a fixed table: title, injection, host, risk and
 * rules. Lines it turns down become entries with a secret flag. A repository id, when it can be
 * normalised, is made into one binding that is copied into the API secrets. The parsed values are
 * wiped at the end.
 */
#include "import/dotenv.h"

#include "common/secure.h"

namespace gorv::import {

namespace {

// header_name and header_prefix are empty optionals when the key is injected through the
// environment; an empty string instead means a header whose value gets no prefix.
struct ProviderRow {
  const char* title_template;  // "{}" is replaced by the variable's key
  const char* tag;
  records::InjectMode inject_mode;
  std::optional<std::string> header_name;
  std::optional<std::string> header_prefix;
  const char* host;
  records::RiskTier risk;
  enum class Rules { Default, Payment, CloudIdentity } rules;
};

// The table is built once and lives as long as the program, so the reference stays valid. Cases
// address rows by number: inserting a row in the middle shifts those after it.
const ProviderRow& row_for(ApiProvider p) {
  // The allowed host of each provider is its public API endpoint.
  static const ProviderRow rows[] = {
      {"Anthropic ({})", "anthropic", records::InjectMode::Header, "x-api-key", "", "api.anthropic.com", records::RiskTier::Medium,
       ProviderRow::Rules::Default},
      {"Stripe Live ({})", "stripe", records::InjectMode::Header, "Authorization", "Bearer ", "api.stripe.com",
       records::RiskTier::High, ProviderRow::Rules::Payment},
      {"Stripe Test ({})", "stripe", records::InjectMode::Header, "Authorization", "Bearer ", "api.stripe.com",
       records::RiskTier::Low, ProviderRow::Rules::Default},
      {"OpenAI ({})", "openai", records::InjectMode::Header, "Authorization", "Bearer ", "api.openai.com", records::RiskTier::Medium,
       ProviderRow::Rules::Default},
      {"GitHub Token ({})", "github", records::InjectMode::Header, "Authorization", "Bearer ", "api.github.com",
       records::RiskTier::Medium, ProviderRow::Rules::Default},
      {"AWS IAM ({})", "aws", records::InjectMode::Env, std::nullopt, std::nullopt, "sts.amazonaws.com", records::RiskTier::High,
       ProviderRow::Rules::CloudIdentity},
      {"Slack Token ({})", "slack", records::InjectMode::Header, "Authorization", "Bearer ", "slack.com", records::RiskTier::Medium,
       ProviderRow::Rules::Default},
      {"Resend ({})", "resend", records::InjectMode::Header, "Authorization", "Bearer ", "api.resend.com", records::RiskTier::Medium,
       ProviderRow::Rules::Default},
  };
  switch (p) {
    case ApiProvider::Anthropic: return rows[0];
    case ApiProvider::StripeLive: return rows[1];
    case ApiProvider::StripeTest: return rows[2];
    case ApiProvider::OpenAI: return rows[3];
    case ApiProvider::GitHub: return rows[4];
    case ApiProvider::Aws: return rows[5];
    case ApiProvider::Slack: return rows[6];
    case ApiProvider::Resend: return rows[7];
  }
  // Reached by a provider without a case above; it would take the first row's host and header, so
  // a new enumerator needs both a row and a case.
  return rows[0];
}

records::PolicyRule rule(std::vector<std::string> methods, std::string prefix, records::PolicyAction action, std::uint64_t ttl) {
  records::PolicyRule r;
  r.methods = std::move(methods);
  r.path_prefix = std::move(prefix);
  r.action = action;
  r.max_ttl_sec = ttl;
  return r;
}

std::vector<records::PolicyRule> rules_for(ProviderRow::Rules kind) {
  switch (kind) {
    case ProviderRow::Rules::Payment:
      // Reads are allowed with a limit of 3600 seconds, while POST and DELETE need approval and
      // are limited to 300.
      return {rule({"GET", "HEAD"}, "/v1/", records::PolicyAction::Allow, 3600),
              rule({"POST", "DELETE"}, "/v1/", records::PolicyAction::RequireApproval, 300)};
    case ProviderRow::Rules::CloudIdentity:
      return {rule({"*"}, "/", records::PolicyAction::RequireApproval, 300)};
    case ProviderRow::Rules::Default:
      break;
  }
  return {rule({"GET", "HEAD", "POST"}, "/", records::PolicyAction::Allow, 3600)};
}

std::string fill(std::string_view templ, std::string_view value) {
  std::string out(templ);
  const auto at = out.find("{}");
  // Just the first `{}` is replaced: `GitHub Token ({})` with GH_TOKEN gives `GitHub Token
  // (GH_TOKEN)`. A template without it is returned unchanged.
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

}  // namespace

records::GitRepoBinding make_import_binding(const std::string& normalised_repo_id) {
  records::GitRepoBinding b;
  b.repo_id = normalised_repo_id;
  b.auto_inject_mode = "proxy_placeholder";
  return b;
}

std::optional<records::ApiSecretPayload> classify_api_secret(std::string_view key, std::string_view value,
                                                    std::string_view env,
                                                    const std::vector<records::GitRepoBinding>& bindings) {
  const auto provider = detect_api_provider(key, value);
  if (!provider) return std::nullopt;
  const auto& row = row_for(*provider);
  records::ApiSecretPayload p;
  p.title = fill(row.title_template, key);
  p.env = std::string(env);
  p.tags = {"imported-env", row.tag};
  p.value = std::string(value);
  p.env_var = std::string(key);
  p.inject_mode = row.inject_mode;
  p.header_name = row.header_name;
  p.header_prefix = row.header_prefix;
  p.allowed_hosts = {row.host};
  p.risk_tier = row.risk;
  p.git_repos = bindings;
  p.rules = rules_for(row.rules);
  return p;
}

ClassifiedDotenv parse_and_classify_dotenv(std::string_view text, std::string_view env,
                                           std::optional<std::string_view> repo_id) {
  std::vector<records::GitRepoBinding> bindings;
  // A missing, blank or unusable id is no error; the import goes on without a binding.
  if (const auto id = normalize_repo_id(repo_id)) bindings.push_back(make_import_binding(*id));

  ClassifiedDotenv out;
  auto lines = parse_dotenv_lines(text);
  for (auto& line : lines) {
    if (auto secret = classify_api_secret(line.key, line.value, env, bindings)) {
      out.api_secrets.push_back(std::move(*secret));
      continue;
    }
    records::EnvEntry e;
    // Must come before the moves, which leave line.key and line.value unspecified.
    e.secret = env_entry_is_secret(line.key, line.value);
    e.key = std::move(line.key);
    e.value = std::move(line.value);
    out.entries.push_back(std::move(e));
  }
  // API secrets were copied out of their lines, so these strings still hold the plain keys; wiping
  // comes before the vector frees them.
  for (auto& line : lines) common::wipe_string(line.value);
  return out;
}

}  // namespace gorv::import
