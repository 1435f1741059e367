// The device-pairing link: relay address and e-mail in the query, the secret
// key's text in the fragment.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "common/secure.h"

namespace gorv::ffi {

struct PairingLink {
  std::string relay_url;
  std::string email;
  common::SecureString secret_key;
};


// "holdmeresync://pair?relay=…&email=…#<secret key text>"; the key text is
// not validated here. The result is a wiping string: it carries the key.
common::SecureString build_pairing_uri(std::string_view relay_url, std::string_view email,
                                       std::string_view secret_key_text);

// Checks, in order: URL syntax, scheme, fragment present, fragment parses as
// a secret key, relay and e-mail present. The first failure is the answer.
std::expected<PairingLink, std::string> parse_pairing_uri(std::string_view uri);

}  // namespace gorv::ffi
