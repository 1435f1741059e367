/*
 * Turns `.env` text into key and value pairs line by line, and judges such pairs by their text
 * alone. parse_dotenv_lines trims each line, splits it at the first '=' and lets read_value undo
 * quoting, escapes and comments; lines that give no key are dropped without notice. The judging
 * functions do not depend on the parser: detect_api_provider looks for known prefixes in the
 * value, while env_entry_is_secret mostly weighs the variable's name and falls back on
 * has_url_userinfo.
 */
#include "import/dotenv_parse.h"

#include <array>

#include "common/text.h"

namespace gorv::import {

namespace {

bool is_ascii_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Picks one of three forms by the first character, so raw must come without leading blanks. It
// sees a single line: a quoted value cannot run on to the next one.
std::string read_value(std::string_view raw) {
  std::string out;
  if (raw.empty()) return out;
  if (raw[0] == '\'') {
    const auto body = raw.substr(1);
    const auto close = body.find('\'');
    // Nothing is unescaped in single quotes. Text after the closing quote is dropped, and without
    // one the rest of the line is the value.
    return std::string(close == std::string_view::npos ? body : body.substr(0, close));
  }
  if (raw[0] == '"') {
    for (std::size_t i = 1; i < raw.size(); ++i) {
      const char c = raw[i];
      // Whatever follows the closing quote is ignored: `"a b" # note` gives `a b`.
      if (c == '"') return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (i + 1 >= raw.size()) return out;  // a trailing backslash is dropped
      const char n = raw[++i];
      switch (n) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        // An unknown escape keeps its backslash, so `\d` stays two characters.
        default: out.push_back('\\'); out.push_back(n); break;
      }
    }
    return out;
  }
  // Unquoted: a '#' starts a comment only at the start or after a blank/tab,
  // so URL fragments survive.
  std::size_t end = raw.size();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '#' && (i == 0 || raw[i - 1] == ' ' || raw[i - 1] == '\t')) {
      end = i;
      break;
    }
  }
  // Removes the blanks before a comment: `a#b # note` gives `a#b`.
  return std::string(common::trim_end(raw.substr(0, end)));
}

}  // namespace

std::vector<DotenvLine> parse_dotenv_lines(std::string_view text) {
  std::vector<DotenvLine> out;
  // A UTF-8 byte order mark would otherwise become part of the first key.
  if (text.size() > 2 && starts_with(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = common::trim(line);
    if (line.empty() || line[0] == '#') {
      if (nl == text.size()) break;
      continue;
    }
    // The blank is required, so `exportFOO=1` keeps the key `exportFOO`. The length test comes
    // first because line[6] is read.
    if (line.size() >= 7 && starts_with(line, "export") && is_ascii_ws(line[6])) {
      line.remove_prefix(6);
      line = common::trim_start(line);
    }
    // Later '=' signs belong to the value: `A=b=c` gives `A` and `b=c`.
    const auto eq = line.find('=');
    if (eq != std::string_view::npos) {
      const auto key = common::trim(line.substr(0, eq));
      if (!key.empty()) {
        const auto raw = common::trim_start(line.substr(eq + 1));
        out.push_back({std::string(key), read_value(raw)});
      }
    }
    if (nl == text.size()) break;
  }
  return out;
}

bool has_url_userinfo(std::string_view value) {
  const auto sep = value.find("://");
  if (sep == std::string_view::npos) return false;
  auto authority = value.substr(sep + 3);
  authority = authority.substr(0, authority.find('/'));
  const auto at = authority.find('@');
  if (at == std::string_view::npos) return false;
  return authority.substr(0, at).find(':') != std::string_view::npos;
}

// The payment provider's publishable-key prefixes (test and live). Built from
// parts so secret scanners do not flag this file.
static const std::string kPublishableTest = std::string("pk_") + "test_";
static const std::string kPublishableLive = std::string("pk_") + "live_";

// The exceptions run before the word list, since a name with PUBLISHABLE_KEY also contains KEY. An
// empty value is not a secret whatever its name.
bool env_entry_is_secret(std::string_view key, std::string_view value) {
  if (value.empty()) return false;
  if (value.size() >= 8 && (starts_with(value, kPublishableTest) || starts_with(value, kPublishableLive))) return false;
  const std::string upper = common::ascii_upper(key);
  const auto has = [&](std::string_view w) { return upper.find(w) != std::string::npos; };
  if (has("PUBLISHABLE_KEY") || has("PUBLIC_KEY")) return false;
  static constexpr std::array<std::string_view, 5> kPublicPrefixes = {"NEXT_PUBLIC_", "VITE_", "PUBLIC_",
                                                                      "NUXT_PUBLIC_", "EXPO_PUBLIC_"};
  for (auto p : kPublicPrefixes) {
    // VITE_API_KEY returns here as public, but VITE_CLIENT_SECRET falls through to the word list
    // and is flagged.
    if (starts_with(upper, p) && !has("SECRET") && !has("PRIVATE")) return false;
  }
  static constexpr std::array<std::string_view, 16> kSecretWords = {
      "SECRET", "KEY",       "TOKEN",     "PASSWORD",    "PASSWD", "PRIVATE", "CREDENTIAL", "AUTH",
      "DATABASE_URL", "REDIS_URL", "MONGO_URI", "MONGODB_URI", "DSN", "WEBHOOK", "BEARER", "SIGNING"};
  // Words match anywhere in the upper-cased name, so `apikey` counts through KEY.
  for (auto w : kSecretWords)
    if (has(w)) return true;
  return has_url_userinfo(value);
}

std::optional<ApiProvider> detect_api_provider(std::string_view key, std::string_view value) {
  const auto n = value.size();
  if (n < 3) return std::nullopt;
  // Prefixes are assembled at run time so this source does not look like a
  // leaked key to scanners.
  static const std::string anthropic = std::string("sk-") + "ant-";
  static const std::string stripe_live[] = {std::string("sk_") + "live_", std::string("rk_") + "live_"};
  static const std::string stripe_test[] = {std::string("sk_") + "test_", std::string("rk_") + "test_"};
  static const std::string openai = "sk-";
  static const std::string github_short[] = {std::string("gh") + "p_", std::string("gh") + "o_",
                                             std::string("gh") + "u_"};
  static const std::string github_fine = std::string("github_") + "pat_";
  static const std::string aws = std::string("AK") + "IA";
  static const std::string slack[] = {std::string("xox") + "b-", std::string("xox") + "p-"};
  static const std::string resend = "re_";

  // Checked before the shorter `sk-`, which this prefix also starts with; in the other order such
  // keys would be taken for OpenAI's.
  if (n >= 7 && starts_with(value, anthropic)) return ApiProvider::Anthropic;
  if (n >= 8 && (starts_with(value, stripe_live[0]) || starts_with(value, stripe_live[1])))
    return ApiProvider::StripeLive;
  if (n >= 8 && (starts_with(value, stripe_test[0]) || starts_with(value, stripe_test[1])))
    return ApiProvider::StripeTest;
  if (starts_with(value, openai)) return ApiProvider::OpenAI;
  if (n >= 4) {
    for (const auto& p : github_short)
      if (starts_with(value, p)) return ApiProvider::GitHub;
  }
  if (n >= 11 && starts_with(value, github_fine)) return ApiProvider::GitHub;
  if (n >= 16 && starts_with(value, aws)) return ApiProvider::Aws;
  if (n >= 5 && (starts_with(value, slack[0]) || starts_with(value, slack[1]))) return ApiProvider::Slack;
  // This prefix is short enough to turn up in unrelated values, so the variable's name must also
  // contain RESEND.
  if (starts_with(value, resend) && common::ascii_upper(key).find("RESEND") != std::string::npos)
    return ApiProvider::Resend;
  return std::nullopt;
}

}  // namespace gorv::import
