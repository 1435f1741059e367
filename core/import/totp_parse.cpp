// Reading authenticator input into ParsedTotpEntry lists.
#include <algorithm>
#include <limits>

#include "common/base64.h"
#include "common/text.h"
#include "common/url.h"
#include "import/totp.h"
#include "common/try.h"

namespace gorv::import::totp {
namespace {

using common::ascii_iequals;
using common::trim;

constexpr std::string_view kOtpauthFallbackTitle = "2FA 验证码";
constexpr std::string_view kMigrationFallbackTitle = "Google Authenticator";

std::optional<std::string> non_empty(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// Builds the display name from what is known: "GitHub" and "me" give "GitHub (me)", while "GitHub"
// and "github" give just "GitHub" so the name is not shown twice. Callers pass both through
// non_empty or a blank check first, so a present value is never an empty string.
std::string title_for(const std::optional<std::string>& issuer, const std::optional<std::string>& account,
                      std::string_view fallback) {
  if (!issuer && !account) return std::string(fallback);
  if (!issuer) return *account;
  if (!account || ascii_iequals(*issuer, *account)) return *issuer;
  return *issuer + " (" + *account + ")";
}

// "Issuer:account" splits at the first ':'; both halves trimmed.
struct LabelParts {
  std::string issuer;
  std::string account;
};
LabelParts split_label(std::string_view label) {
  // Without a colon the whole label is the account and the issuer stays empty. Later colons belong
  // to the account: "A:b:c" gives "A" and "b:c".
  const auto colon = label.find(':');
  if (colon == std::string_view::npos) return {"", std::string(trim(label))};
  return {std::string(trim(label.substr(0, colon))), std::string(trim(label.substr(colon + 1)))};
}

// Unsigned decimal with an optional leading '+'; nothing else, not even blanks.
std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t max) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // This is v * 10 + d > max rearranged so that nothing can overflow. With max 255 and v 25, a
    // next digit of 5 passes because (255 - 5) / 10 is 25, while 6 is refused because (255 - 6) /
    // 10 is 24. max must be at least 9, or max - d would wrap.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// --- otpauth ----------------------------------------------------------------

std::expected<ParsedTotpEntry, std::string> parse_otpauth_link(std::string_view text) {
  auto url = common::parse_url(text);
  if (!url) return std::unexpected("invalid otpauth URL: " + url.error());

  // An empty authority is as good as none: the type defaults to totp.
  const std::string type = url->host && !url->host->empty() ? common::ascii_lower(*url->host) : "totp";
  if (type != "totp") return std::unexpected("unsupported otpauth type `" + type + "` (only TOTP supported)");

  std::string_view path = url->path;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // Decoding comes before the split, so an escaped %3A separates issuer and account just as a
  // plain ':' does.
  const LabelParts label = split_label(percent_decode(path));

  ParsedTotpEntry entry;
  std::optional<std::string> secret;
  std::optional<std::string> query_issuer;
  // Names match in any letter case and a repeated parameter overwrites the earlier one. Optional
  // settings that cannot be used are passed over and leave the current value standing; only the
  // secret can make the link fail from here on.
  for (auto& [name, value] : url->query_pairs()) {
    if (ascii_iequals(name, "secret")) {
      secret = std::move(value);
    } else if (ascii_iequals(name, "issuer")) {
      if (auto t = trim(value); !t.empty()) query_issuer = std::string(t);
    } else if (ascii_iequals(name, "algorithm")) {
      auto alg = common::ascii_upper(trim(value));
      if (alg == "SHA1" || alg == "SHA256" || alg == "SHA512") entry.algorithm = std::move(alg);
    } else if (ascii_iequals(name, "digits")) {
      // The value is clamped while still 64 bits wide, so the narrowing cast cannot change it: 200
      // becomes 8. Text above 255 does not parse at all and leaves the digits as they were.
      if (auto d = parse_unsigned(value, 255)) entry.digits = static_cast<std::uint8_t>(std::clamp<std::uint64_t>(*d, 6, 8));
    } else if (ascii_iequals(name, "period")) {
      if (auto p = parse_unsigned(value, std::numeric_limits<std::uint64_t>::max()); p && *p != 0) entry.period = *p;
    }
  }
  if (!secret) return std::unexpected("missing `secret` in otpauth URI");
  auto b32 = normalize_base32(*secret);
  // The wipe stands before GORV_TRY so that the plain text is also cleared when normalizing failed
  // and the function returns early.
  common::wipe_string(*secret);
  GORV_TRY(b32);
  entry.secret_b32 = std::move(*b32);

  // The query parameter outranks the label's prefix, which serves only when no non-blank issuer
  // parameter was given.
  entry.issuer = query_issuer ? query_issuer : non_empty(label.issuer);
  entry.account = non_empty(label.account);
  entry.title = title_for(entry.issuer, entry.account, kOtpauthFallbackTitle);
  return entry;
}

// --- migration payloads ---------------------------------------------------

using Bytes = std::span<const std::uint8_t>;

// pos + len within size, without overflowing.
bool fits(std::size_t pos, std::uint64_t len, std::size_t size) noexcept {
  // Testing pos first keeps size - pos from wrapping, and comparing len with the remainder avoids
  // the sum pos + len. With pos 5, size 10 and a len near the 64-bit limit, the test is simply len
  // <= 5.
  return pos <= size && len <= static_cast<std::uint64_t>(size - pos);
}

// Names the reason for a refusal; it is called only after both decoders have rejected the payload.
// Offsets count from the start of the trimmed text. A length of 4n + 1 is reported as such because
// the one symbol left over carries 6 bits, too few for a byte.
std::string describe_b64url_fault(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (c == '=') return "Invalid padding";
    if (!ok) return "Invalid symbol at offset " + std::to_string(i);
  }
  if (text.size() % 4 == 1) return "Invalid input length";
  return "Invalid last symbol";
}

// Makes two attempts. The first rewrites the text into the padded standard alphabet, so 6 symbols
// gain two '='. The second reads the trimmed original as unpadded URL-safe text, which helps when
// blanks at the ends were real blanks and not '+' signs.
std::expected<std::vector<std::uint8_t>, std::string> decode_migration_base64(std::string_view payload) {
  // Form decoding turned '+' into blanks; undo that, and accept the URL-safe
  // alphabet and missing padding.
  std::string std_text(payload);
  for (char& c : std_text) {
    if (c == ' ' || c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  while (std_text.size() % 4 != 0) std_text.push_back('=');
  if (auto bytes = common::b64_decode(std_text)) return std::move(*bytes);

  const std::string_view trimmed = trim(payload);
  if (auto bytes = common::b64url_decode_nopad(trimmed)) return std::move(*bytes);
  return std::unexpected("invalid base64 migration payload: " + describe_b64url_fault(trimmed));
}

// One length-delimited field of an entry, or the truncation error.
std::expected<Bytes, std::string> read_field(Bytes entry, std::size_t& p, const char* truncated) {
  auto len = read_varint(entry, p);
  GORV_TRY(len);
  if (!fits(len->next, len->value, entry.size())) return std::unexpected(truncated);
  // p moves only once the length has been checked, and the check also makes the cast to size_t
  // lossless. The returned span points into the entry's own bytes, so it is valid only as long as
  // they are.
  p = len->next + static_cast<std::size_t>(len->value);
  return entry.subspan(len->next, static_cast<std::size_t>(len->value));
}

// The entry's fields; std::nullopt for an entry that is dropped (HOTP, or
// without a secret).
std::expected<std::optional<ParsedTotpEntry>, std::string> parse_migration_entry(Bytes entry) {
  common::SecureBytes secret;
  std::string name, issuer_field, algorithm = "SHA1";
  std::uint8_t digits = 6;
  // Starting from 2 means an entry that carries no type field is kept; only an explicit 1 drops it
  // below.
  std::uint64_t type = 2;

  std::size_t p = 0;
  bool stop = false;
  while (p < entry.size() && !stop) {
    auto tag = read_varint(entry, p);
    GORV_TRY(tag);
    p = tag->next;
    // A protobuf tag holds the wire type in its low three bits and the field number above them: 10
    // is field 1 with wire type 2, a length-delimited value.
    const std::uint64_t field = tag->value >> 3;
    const unsigned wire = static_cast<unsigned>(tag->value & 7);

    // Both the number and the wire type must match. A known field number with another wire type
    // falls through to the switch and is skipped like an unknown field.
    if (wire == 2 && (field == 1 || field == 2 || field == 3)) {
      const char* truncated = field == 1 ? "truncated otp secret" : field == 2 ? "truncated otp name" : "truncated otp issuer";
      auto bytes = read_field(entry, p, truncated);
      GORV_TRY(bytes);
      if (field == 1) {
        // The bytes are copied into secure storage, and assign replaces earlier content, so the
        // last of several secret fields counts.
        secret.assign(bytes->begin(), bytes->end());
      } else {
        // Names come from outside as raw bytes; replacing bad sequences here keeps the text valid
        // UTF-8 for the JSON that to_json builds.
        std::string text = common::utf8_lossy(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        (field == 2 ? name : issuer_field) = std::move(text);
      }
      continue;
    }
    if (wire == 0 && (field == 4 || field == 5 || field == 6)) {
      auto v = read_varint(entry, p);
      GORV_TRY(v);
      p = v->next;
      if (field == 4) algorithm = v->value == 2 ? "SHA256" : v->value == 3 ? "SHA512" : "SHA1";
      else if (field == 5) digits = v->value == 2 ? 8 : 6;
      else type = v->value;
      continue;
    }
    // Unknown fields are skipped; a skip past the end just ends the entry.
    switch (wire) {
      case 0: {
        auto v = read_varint(entry, p);
        GORV_TRY(v);
        p = v->next;
        break;
      }
      case 1:
      case 5: {
        const std::size_t width = wire == 1 ? 8 : 4;
        // Going to the end of the entry finishes the loop and keeps the fields read so far,
        // whereas an overrun in the secret, name or issuer is an error.
        p = fits(p, width, entry.size()) ? p + width : entry.size();
        break;
      }
      case 2: {
        auto len = read_varint(entry, p);
        GORV_TRY(len);
        p = fits(len->next, len->value, entry.size()) ? len->next + static_cast<std::size_t>(len->value) : entry.size();
        break;
      }
      default:
        stop = true;  // groups and reserved wire types: keep what was read
        break;
    }
  }

  // A dropped entry is a success with an empty optional, which lets the caller go on to the next
  // entry instead of failing the whole link.
  if (type == 1 || secret.empty()) return std::optional<ParsedTotpEntry>{};

  ParsedTotpEntry out;
  const LabelParts label = split_label(name);
  out.account = non_empty(label.account);
  if (auto t = trim(issuer_field); !t.empty()) out.issuer = std::string(t);
  else out.issuer = non_empty(label.issuer);
  out.title = title_for(out.issuer, out.account, kMigrationFallbackTitle);
  // The raw bytes are known to be non-empty at this point, so encoding them gives the canonical
  // spelling directly, without normalize_base32.
  out.secret_b32 = encode_base32(secret);
  out.digits = digits;
  out.period = 30;
  out.algorithm = std::move(algorithm);
  return std::optional<ParsedTotpEntry>(std::move(out));
}

// Takes the payload from the query, decodes it to bytes and walks the outer protobuf message,
// handing each entry to parse_migration_entry. An error in one entry ends the whole import, so
// entries already collected are not returned.
std::expected<std::vector<ParsedTotpEntry>, std::string> parse_migration_link(std::string_view text) {
  auto url = common::parse_url(text);
  if (!url) return std::unexpected("invalid migration URL: " + url.error());

  std::optional<std::string> payload;
  // The first data parameter is used and its name must match exactly, unlike the otpauth
  // parameters, where letter case is ignored and the last one counts.
  for (auto& [name, value] : url->query_pairs()) {
    if (name == "data") {
      payload = std::move(value);
      break;
    }
  }
  if (!payload) return std::unexpected("missing `data` parameter in otpauth-migration URI");
  auto decoded = decode_migration_base64(*payload);
  common::wipe_string(*payload);
  GORV_TRY(decoded);
  // The decoded bytes contain every secret in the payload, so they move to secure storage and the
  // ordinary vector is wiped before parsing begins.
  const common::SecureBytes data(decoded->begin(), decoded->end());
  common::wipe_vector(*decoded);

  std::vector<ParsedTotpEntry> entries;
  const Bytes bytes(data.data(), data.size());
  std::size_t pos = 0;
  // Each pass reads at least the tag and pos never goes back, so the loop ends for any input.
  while (pos < bytes.size()) {
    auto tag = read_varint(bytes, pos);
    GORV_TRY(tag);
    pos = tag->next;
    // 10 is field 1 with wire type 2, an embedded entry; everything else at this level is skipped
    // by its wire type.
    if (tag->value == 10) {
      auto len = read_varint(bytes, pos);
      GORV_TRY(len);
      if (!fits(len->next, len->value, bytes.size())) return std::unexpected("truncated migration entry");
      pos = len->next + static_cast<std::size_t>(len->value);
      // An empty entry has no secret and would be dropped anyway; pos already stands behind it.
      if (len->value == 0) continue;
      auto entry = parse_migration_entry(bytes.subspan(len->next, static_cast<std::size_t>(len->value)));
      GORV_TRY(entry);
      if (*entry) entries.push_back(std::move(**entry));
      continue;
    }
    switch (tag->value & 7) {
      case 0: {
        auto v = read_varint(bytes, pos);
        GORV_TRY(v);
        pos = v->next;
        break;
      }
      case 1:
        // A fixed-width field that runs past the end just finishes the walk, while a
        // length-delimited one that does so is an error.
        pos = fits(pos, 8, bytes.size()) ? pos + 8 : bytes.size();
        break;
      case 5:
        pos = fits(pos, 4, bytes.size()) ? pos + 4 : bytes.size();
        break;
      case 2: {
        auto len = read_varint(bytes, pos);
        GORV_TRY(len);
        if (!fits(len->next, len->value, bytes.size())) return std::unexpected("truncated migration payload field");
        pos = len->next + static_cast<std::size_t>(len->value);
        break;
      }
      default:
        // These wire types give no length to skip by, so the position of the next field is unknown
        // and the whole payload is refused.
        return std::unexpected("unsupported wire type in migration protobuf");
    }
  }
  // Reached with an empty list when every entry was dropped, so callers may rely on at least one
  // entry on success.
  if (entries.empty()) return std::unexpected("no TOTP entries found in otpauth-migration payload");
  return entries;
}

// --- Steam links and bare secrets ------------------------------------------

std::expected<ParsedTotpEntry, std::string> fixed_entry(std::string_view secret, std::string title,
                                                        std::optional<std::string> issuer) {
  auto b32 = normalize_base32(secret);
  GORV_TRY(b32);
  // Digits, period and algorithm keep the defaults of the struct, 6, 30 and SHA1, since this input
  // carries nothing but the secret.
  ParsedTotpEntry entry;
  entry.title = std::move(title);
  entry.issuer = std::move(issuer);
  entry.secret_b32 = std::move(*b32);
  return entry;
}

}  // namespace

// Each byte gives seven bits, lowest group first, and a set top bit announces another byte. AC 02
// gives 44 + (2 << 7) = 300 with next two past pos. The position is returned and not changed in
// place, so a caller must take over next itself.
std::expected<Varint, std::string> read_varint(std::span<const std::uint8_t> bytes, std::size_t pos) {
  std::uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    if (pos >= bytes.size()) return std::unexpected("unexpected EOF reading varint");
    const std::uint8_t b = bytes[pos++];
    // Nine bytes have filled 9 * 7 = 63 bits, so just one bit of the tenth has room. A
    // continuation mark here would mean an eleventh byte and is refused.
    if (i == 9) {
      if (b & 0x80) return std::unexpected("malformed varint");
      value |= static_cast<std::uint64_t>(b & 0x01) << 63;
      return Varint{value, pos};
    }
    // Widening before the shift matters: the shift reaches 56, which an int could not hold.
    value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) return Varint{value, pos};
  }
  return std::unexpected("malformed varint");  // not reached
}

// All escapes are turned into bytes before the UTF-8 repair, because one character may be spread
// over several: %C3%A9 is a single letter.
std::string percent_decode(std::string_view text) { return common::utf8_lossy(common::percent_decode_bytes(text)); }

nlohmann::json to_json(const ParsedTotpEntry& e) {
  nlohmann::json j = nlohmann::json::object();
  j["title"] = e.title;
  j["issuer"] = e.issuer ? nlohmann::json(*e.issuer) : nlohmann::json(nullptr);
  j["account"] = e.account ? nlohmann::json(*e.account) : nlohmann::json(nullptr);
  j["secret_b32"] = e.secret_b32;
  j["digits"] = e.digits;
  j["period"] = e.period;
  j["algorithm"] = e.algorithm;
  return j;
}

// Chooses the reader by prefix, and text with no known prefix is tried as a bare secret. The two
// otpauth prefixes differ at their eighth character, so no input fits both. Only a migration link
// can give several entries; the other forms are wrapped in a list of one.
std::expected<std::vector<ParsedTotpEntry>, std::string> parse_otpauth_uri(std::string_view input) {
  const std::string_view text = trim(input);
  if (text.empty()) return std::unexpected("empty 2FA input");

  if (text.size() >= 20 && common::ascii_istarts_with(text, "otpauth-migration://")) return parse_migration_link(text);

  // The empty error only gives the variable a starting state; each branch below assigns it before
  // it is read.
  std::expected<ParsedTotpEntry, std::string> one = std::unexpected(std::string());
  if (text.size() >= 10 && common::ascii_istarts_with(text, "otpauth://")) {
    one = parse_otpauth_link(text);
  } else if (text.starts_with("steam://")) {
    one = fixed_entry(text.substr(8), "Steam Guard", "Steam");
  } else {
    one = fixed_entry(text, "2FA 密钥", std::nullopt);
  }
  GORV_TRY(one);
  std::vector<ParsedTotpEntry> out;
  out.push_back(std::move(*one));
  return out;
}

}  // namespace gorv::import::totp
