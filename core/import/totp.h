// The TOTP toolkit: RFC 6238 codes, the RFC 4648 base32 codec used for every
// TOTP secret, otpauth link building, and the reader for whatever a user
// pastes or scans into the authenticator (otpauth and migration links, Steam
// links, bare secrets). Everything here is a pure function apart from
// compute_totp_code, which reads the clock through common::now_unix.
//
// Error texts are English and never quote a secret.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/secure.h"

namespace gorv::records {
struct TotpConfig;
}

namespace gorv::import::totp {

// --- codes and base32 ------------------------------------------------------

struct TotpCode {
  std::string code;
  std::uint64_t remaining_sec = 0;  // 1..period
};

// Digits are clamped to 6..8 and a period of 0 counts as 1. The algorithm is
// trimmed and upper-cased; "", SHA1, SHA-1, SHA256, SHA-256, SHA512 and
// SHA-512 are accepted.
std::expected<TotpCode, std::string> compute_totp_at(std::span<const std::uint8_t> secret, std::uint8_t digits,
                                                     std::uint64_t period, std::string_view algorithm,
                                                     std::uint64_t unix_time);
// Decodes the base32 secret and computes the code for the current time.
std::expected<TotpCode, std::string> compute_totp_code(std::string_view secret_b32, std::uint8_t digits,
                                                       std::uint64_t period, std::string_view algorithm);

// Skips white space, '-' and '=' anywhere; either letter case. Left-over bits
// (fewer than 8) are dropped, so one symbol decodes to nothing.
std::expected<common::SecureBytes, std::string> decode_base32(std::string_view text);
// Upper-case RFC 4648 alphabet, no padding.
std::string encode_base32(std::span<const std::uint8_t> bytes);
// decode then encode: the canonical spelling of a secret; refuses one that
// decodes to no bytes.
std::expected<std::string, std::string> normalize_base32(std::string_view text);

// Unreserved bytes (letters, digits, "-._~") kept, every other byte %XX.
std::string percent_encode_component(std::string_view text);

// "otpauth://totp/{issuer}:{account}?secret=..&issuer=..&algorithm=..&digits=..&period=..".
// The issuer falls back to the title, the account to the account argument
// and then to "user". Never fails.
std::string build_otpauth_uri(std::string_view title, std::string_view account, const records::TotpConfig& config);

// --- authenticator input ---------------------------------------------------

struct ParsedTotpEntry {
  std::string title;
  std::optional<std::string> issuer;
  std::optional<std::string> account;
  std::string secret_b32;  // canonical base32
  std::uint8_t digits = 6;
  std::uint64_t period = 30;
  std::string algorithm = "SHA1";  // "SHA1", "SHA256" or "SHA512"
};
// Absent issuer and account are written as null.
nlohmann::json to_json(const ParsedTotpEntry& entry);
// The login's TOTP settings for the entry (the title becomes the item's).
records::TotpConfig to_totp_config(const ParsedTotpEntry& entry);

// otpauth://totp links, otpauth-migration payloads, steam:// links and bare
// base32 secrets. Never an empty list on success; never a partial one.
std::expected<std::vector<ParsedTotpEntry>, std::string> parse_otpauth_uri(std::string_view input);

struct Varint {
  std::uint64_t value = 0;
  std::size_t next = 0;  // position after the varint
};
// One protobuf base-128 varint at pos; a tenth byte may only add bit 63.
std::expected<Varint, std::string> read_varint(std::span<const std::uint8_t> bytes, std::size_t pos);

// Percent escapes decoded (a stray '%' kept), '+' left alone, then lossy UTF-8.
std::string percent_decode(std::string_view text);

}  // namespace gorv::import::totp
