// The pieces of the toolkit that speak the login's TOTP settings record.
#include <algorithm>

#include "common/text.h"
#include "import/totp.h"
#include "records/records.h"

namespace gorv::import::totp {
namespace {

// An absent value and one of only white space count the same, so either one sends the caller to
// its fallback.
bool is_blank(const std::optional<std::string>& s) { return !s || common::trim(*s).empty(); }

}  // namespace

std::string build_otpauth_uri(std::string_view title, std::string_view account, const records::TotpConfig& config) {
  const std::string issuer_text = is_blank(config.issuer) ? std::string(title) : *config.issuer;
  std::string account_text = "user";
  if (!is_blank(config.account)) account_text = *config.account;
  else if (!common::trim(account).empty()) account_text = std::string(account);

  // Separators a person may have typed go; a stored '=' stays.
  std::string secret;
  // Reserved at full length because each step below adds no more bytes than it read, so the buffer
  // holding the secret never has to grow and leave an old copy behind.
  secret.reserve(config.secret_b32.size());
  const std::string_view raw = config.secret_b32;
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t start = i;
    char32_t cp = 0;
    // On success the call has moved i past the whole character, which is why the substr below can
    // copy it from start. A byte that is not valid UTF-8 is copied unchanged, and i is stepped by
    // hand.
    if (!common::decode_utf8(raw, i, cp)) {
      secret.push_back(raw[i++]);
      continue;
    }
    if (cp == '-' || common::is_unicode_white_space(cp)) continue;
    if (cp >= 'a' && cp <= 'z') secret.push_back(static_cast<char>(cp - 'a' + 'A'));
    else secret.append(raw.substr(start, i - start));
  }

  std::string algorithm(common::trim(config.algorithm));
  if (algorithm.empty()) algorithm = "SHA1";
  // A stored 4 is written as 6 and a stored 10 as 8, the same limits compute_totp_at applies, so
  // the link describes the codes shown here.
  const unsigned digits = std::clamp<unsigned>(config.digits, 6, 8);
  const std::uint64_t period = config.period == 0 ? 1 : config.period;

  // Encoding turns a ':' inside either name into %3A, which leaves the raw colon between them as
  // the only one in the label.
  const std::string issuer_enc = percent_encode_component(issuer_text);
  std::string uri = "otpauth://totp/" + issuer_enc + ":" + percent_encode_component(account_text);
  uri += "?secret=" + secret;
  uri += "&issuer=" + issuer_enc;
  uri += "&algorithm=" + algorithm;
  uri += "&digits=" + std::to_string(digits);
  uri += "&period=" + std::to_string(period);
  // Only this working copy is wiped; the returned link still contains the secret.
  common::wipe_string(secret);
  return uri;
}

records::TotpConfig to_totp_config(const ParsedTotpEntry& entry) {
  records::TotpConfig config;
  config.secret_b32 = entry.secret_b32;
  config.digits = entry.digits;
  config.period = entry.period;
  config.algorithm = entry.algorithm;
  config.issuer = entry.issuer;
  config.account = entry.account;
  return config;
}

}  // namespace gorv::import::totp
