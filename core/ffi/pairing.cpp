/*
 * Builds a pairing link and takes one apart again. Both directions hand the key text on in a
 * wiping string and wipe the plain fragment string it passed through. Parsing collects the query
 * values first but judges them last, so a bad key is reported before a missing relay or e-mail.
 */
#include "ffi/pairing.h"

#include "common/text.h"
#include "common/url.h"
#include "crypto/secret_key.h"

namespace gorv::ffi {

common::SecureString build_pairing_uri(std::string_view relay_url, std::string_view email,
                                       std::string_view secret_key_text) {
  common::SecureString uri;
  // Escaping can triple a byte, and the fixed parts take 34 of the 64, so the buffer holding the
  // key need not grow.
  uri.reserve(64 + relay_url.size() * 3 + email.size() * 3 + secret_key_text.size() * 3);
  uri += "holdmeresync://pair?relay=";
  uri += common::form_urlencode(relay_url);
  uri += "&email=";
  uri += common::form_urlencode(email);
  uri += "#";
  std::string fragment = common::percent_encode(secret_key_text, common::PercentEncodeSet::fragment);
  uri.append(fragment.data(), fragment.size());
  common::wipe_string(fragment);
  return uri;
}

std::expected<PairingLink, std::string> parse_pairing_uri(std::string_view text) {
  auto url = common::parse_url(common::trim(text));
  if (!url) return std::unexpected("无效配对链接: " + url.error());
  if (url->scheme != "holdmeresync" && url->scheme != "gorvsync")
    return std::unexpected(std::string("链接必须以 holdmeresync:// 开头"));

  PairingLink link;
  // A repeated parameter overwrites the earlier one.
  for (auto& [key, value] : url->query_pairs()) {
    if (key == "relay") link.relay_url = common::clean_relay_url(value);
    else if (key == "email") link.email = std::string(common::trim(value));
  }

  const std::string_view fragment = url->fragment ? common::trim(*url->fragment) : std::string_view{};
  if (fragment.empty()) {
    if (url->fragment) common::wipe_string(*url->fragment);
    return std::unexpected(std::string("配对链接缺少 #SecretKey 片段"));
  }
  link.secret_key = common::to_secure(fragment);
  // The view above points into this string, so the copy comes first; wiping before the checks
  // covers their early returns.
  common::wipe_string(*url->fragment);
  {
    // Only a check: the parsed key is dropped (and wiped) right away.
    auto parsed = crypto::SecretKey::parse(common::view(link.secret_key));
    if (!parsed) return std::unexpected(parsed.error().to_string());
  }
  if (link.relay_url.empty() || link.email.empty())
    return std::unexpected(std::string("配对链接缺少 relay 或 email 参数"));
  return link;
}

}  // namespace gorv::ffi
