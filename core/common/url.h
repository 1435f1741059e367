// A small WHATWG-style URL parser for the links the core reads: authenticator
// links (otpauth, otpauth-migration), device-pairing links and git remotes.
// Absolute URLs only (there is never a base to resolve against).
//
// Error descriptions name the fault, never the input: these links carry TOTP
// secrets and secret keys.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gorv::common {

struct Url {
  std::string scheme;  // ASCII lower-case, without ':'
  // The components below are in their serialised (percent-encoded) form, as
  // the WHATWG URL Standard's getters give them.
  std::string username;
  std::string password;
  // Absent when the URL has no authority. Domains of special schemes are
  // lower-cased; opaque hosts keep their case.
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // absent when omitted or the scheme's default
  std::string path;                   // "/a/b", "" or an opaque path
  bool opaque_path = false;
  std::optional<std::string> query;     // without the leading '?'
  std::optional<std::string> fragment;  // without the leading '#'

  bool is_special() const noexcept;
  // Name-value pairs of the query, application/x-www-form-urlencoded decoded;
  // empty when there is no query.
  std::vector<std::pair<std::string, std::string>> query_pairs() const;
  std::string serialize() const;
};

// WHATWG "basic URL parser" without a base URL and without a state override.
std::expected<Url, std::string> parse_url(std::string_view input);

// application/x-www-form-urlencoded parsing: split at '&' (empty pieces
// dropped), name and value at the first '=', '+' read as a blank, percent
// escapes decoded, then UTF-8 with invalid sequences replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

// application/x-www-form-urlencoded serialising of one name or value: ASCII
// letters, digits and "*-._" unchanged, a blank as '+', every other byte %XX.
std::string form_urlencode(std::string_view text);

// A relay's base address as stored and used: trimmed (Unicode white space),
// then every trailing "/" dropped.
std::string clean_relay_url(std::string_view url);

// Percent-decodes to raw bytes. A '%' not followed by two hex digits stays a
// literal '%'. '+' is left alone.
std::string percent_decode_bytes(std::string_view text);

enum class PercentEncodeSet {
  c0_control,
  fragment,
  query,
  special_query,
  path,
  userinfo,
  component,
};
// Percent-encodes (upper-case hex) every byte of the set, as the URL
// Standard's "UTF-8 percent-encode" does.
std::string percent_encode(std::string_view text, PercentEncodeSet set);

}  // namespace gorv::common
