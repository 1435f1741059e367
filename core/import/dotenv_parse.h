// Reading `.env` text into key/value lines, the secret-flag rules, and the
// recognition of known providers' API keys. Pure functions; nothing here fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gorv::import {

struct DotenvLine {
  std::string key;
  std::string value;
};

// Every readable assignment of the file, in file order (duplicates kept).
std::vector<DotenvLine> parse_dotenv_lines(std::string_view text);

// A URL whose authority carries "user:password@".
bool has_url_userinfo(std::string_view value);

// Whether a non-API-key variable should be treated as a secret.
bool env_entry_is_secret(std::string_view key, std::string_view value);

enum class ApiProvider { Anthropic, StripeLive, StripeTest, OpenAI, GitHub, Aws, Slack, Resend };

// The provider whose documented key prefix the value carries, or nothing.
std::optional<ApiProvider> detect_api_provider(std::string_view key, std::string_view value);

}  // namespace gorv::import
