/*
 * Turns the text of an absolute URL into a Url of encoded components and back, and codes
 * percent-escaped and form-encoded text. parse_url cuts off the scheme, then the fragment and
 * query, then the authority and path, so that each step no longer meets the delimiters of the
 * earlier ones. The scheme comes first because it decides the separators, the query's escape set
 * and the host rules. parse_authority passes the host to parse_host, which picks IPv6, opaque,
 * IPv4 or domain handling. The first error ends the parse and the partly filled Url is dropped.
 */
#include "common/url.h"

#include <array>
#include <cstddef>

#include "common/bytes.h"
#include "common/text.h"
#include "common/try.h"

namespace gorv::common {
namespace {

constexpr std::string_view kHex = "0123456789ABCDEF";

bool is_alpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool contains(std::string_view set, char c) noexcept { return set.find(c) != std::string_view::npos; }

// '%' is in the component set alone, so the other sets keep escapes that are already there: a
// path's "%41" stays "%41", whereas the component set makes it "%2541". Controls, DEL and bytes
// from 0x80 up are escaped whatever the set.
bool in_set(unsigned char c, PercentEncodeSet set) noexcept {
  if (c < 0x20 || c > 0x7E) return true;
  const char ch = static_cast<char>(c);
  switch (set) {
    case PercentEncodeSet::c0_control:
      return false;
    case PercentEncodeSet::fragment:
      return contains(" \"<>`", ch);
    case PercentEncodeSet::query:
      return contains(" \"#<>", ch);
    case PercentEncodeSet::special_query:
      return contains(" \"#<>'", ch);
    case PercentEncodeSet::path:
      return contains(" \"#<>?^`{}", ch);
    case PercentEncodeSet::userinfo:
      return contains(" \"#<>?^`{}/:;=@[\\]|", ch);
    case PercentEncodeSet::component:
      return contains(" \"#<>?^`{}/:;=@[\\]|$%&+,", ch);
  }
  return true;
}

void append_escape(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0x0F]);
}

std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) noexcept {
  return scheme == "file" || default_port(scheme).has_value();
}

// --- IPv4 -------------------------------------------------------------------

// One part of an IPv4 address: decimal, 0x-hex or 0-octal. Values beyond 32
// bits saturate (they are refused by the caller either way).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // A bare "0x" has no digits left here and reads as 0; "08" fails, since 8 is not an octal digit.
  std::uint64_t v = 0;
  for (char c : s) {
    int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    // Once v passes 40 bits it stops growing: it stays below 2^44, so it cannot wrap round to a
    // small number, and is still above the largest limit in parse_ipv4.
    if (v <= 0xFFFFFFFFFFull) v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
  }
  return v;
}

// Returns at least one part, even for an empty text, so callers may use back() at once; "a." gives
// "a" and "".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides by the last label, ignoring one trailing dot, whether a domain has to be an IPv4
// address. Digits alone are enough, even if the number is malformed: "a.08" answers true, so
// parse_ipv4 gets to refuse it instead of it passing as a domain.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_digit(c);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = parse_ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t addr = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) addr += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out.push_back('.');
    out += std::to_string((addr >> shift) & 0xFF);
  }
  return out;
}

// --- IPv6 -------------------------------------------------------------------

std::optional<std::string> parse_ipv6(std::string_view in) {
  // Pieces are filled from the left as they are read. compress is the index just after "::", or -1
  // while none was seen, in which case all eight pieces must be given. The "::" itself takes one
  // piece, so it stands for at least one zero.
  std::array<std::uint16_t, 8> addr{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits were read as hex but belong to a dotted IPv4 tail, so they are read again as
      // decimal. The tail fills two pieces, hence at most six may come before it.
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (at(p) != -1) {
        int v4 = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) ++p;
          else return std::nullopt;
        }
        if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
          int n = at(p) - '0';
          // A number that began with 0 may have no further digit, so "01" is refused.
          if (v4 == -1) v4 = n;
          else if (v4 == 0) return std::nullopt;
          else v4 = v4 * 10 + n;
          if (v4 > 255) return std::nullopt;
          ++p;
        }
        addr[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(addr[static_cast<std::size_t>(piece)] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon needs something after it, so "1:" fails; in "1::" the second colon is left
      // for the next round.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    addr[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces read after "::" to the right end, last one first. For "1::2", compress is 2
    // and piece is 3, so one swap exchanges addr[2] with addr[7] and leaves zeros between.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(addr[static_cast<std::size_t>(piece)], addr[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  // Serialise: the first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (addr[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && addr[static_cast<std::size_t>(j)] == 0) ++j;
    // The strict comparison keeps the earlier of two equal runs, and best_len starting at 1 leaves
    // a lone zero written as "0".
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr std::string_view lower_hex = "0123456789abcdef";
  std::string out;
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && addr[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // Past index 0 the previous piece has already written its colon, so one more completes the
      // pair.
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::uint16_t v = addr[static_cast<std::size_t>(i)];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned d = (v >> shift) & 0xF;
      if (d != 0 || started || shift == 0) {
        out.push_back(lower_hex[d]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  return out;
}

// --- hosts ------------------------------------------------------------------

bool is_forbidden_host_char(char c) noexcept {
  // '%' is not listed, because an opaque host keeps its escapes; the domain branch of parse_host
  // tests for it separately.
  return c == '\0' || c == '\t' || c == '\n' || c == '\r' || contains(" #/:<>?@[\\]^|", c);
}

std::expected<std::string, std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::unexpected("invalid IPv6 address");
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return std::unexpected("invalid IPv6 address");
    return "[" + *v6 + "]";
  }
  if (!special) {
    for (char c : input)
      if (is_forbidden_host_char(c)) return std::unexpected("invalid domain character");
    return percent_encode(input, PercentEncodeSet::c0_control);
  }
  // Decoding comes before the checks so that an escaped character is judged like a plain one:
  // "%41.com" becomes "a.com" and "a%2Fb" is refused. A '%' still present afterwards is refused as
  // well.
  std::string domain = percent_decode_bytes(input);
  for (char c : domain)
    if (static_cast<unsigned char>(c) >= 0x80) return std::unexpected("invalid international domain name");
  domain = ascii_lower(domain);
  if (domain.empty()) return std::unexpected("empty host");
  for (char c : domain) {
    auto u = static_cast<unsigned char>(c);
    if (is_forbidden_host_char(c) || u < 0x20 || c == '%' || u == 0x7F)
      return std::unexpected("invalid domain character");
  }
  if (ends_in_number(domain)) {
    auto v4 = parse_ipv4(domain);
    if (!v4) return std::unexpected("invalid IPv4 address");
    return *v4;
  }
  return domain;
}

// "userinfo@host:port"; an empty host is refused for special schemes and
// wherever credentials or a port stand beside it.
std::expected<void, std::string> parse_authority(std::string_view auth, Url& url, bool special) {
  std::string_view hostport = auth;
  // The last '@' divides, so an earlier one belongs to the credentials and is escaped: "a@b@h" has
  // the username "a%40b" and the host "h".
  const auto at = auth.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = auth.substr(0, at);
    hostport = auth.substr(at + 1);
    if (hostport.empty()) return std::unexpected("empty host");
    const auto colon = userinfo.find(':');
    url.username = percent_encode(userinfo.substr(0, colon), PercentEncodeSet::userinfo);
    if (colon != std::string_view::npos)
      url.password = percent_encode(userinfo.substr(colon + 1), PercentEncodeSet::userinfo);
  }
  // Colons inside brackets belong to an IPv6 address, so only one outside them starts the port.
  std::size_t colon = std::string_view::npos;
  bool in_brackets = false;
  for (std::size_t i = 0; i < hostport.size(); ++i) {
    if (hostport[i] == '[') in_brackets = true;
    else if (hostport[i] == ']') in_brackets = false;
    else if (hostport[i] == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  std::string_view host_text = hostport.substr(0, colon);
  if (colon != std::string_view::npos) {
    if (host_text.empty()) return std::unexpected("empty host");
    std::string_view port_text = hostport.substr(colon + 1);
    if (!port_text.empty()) {
      std::uint32_t port = 0;
      for (char c : port_text) {
        if (!is_digit(c)) return std::unexpected("invalid port number");
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Testing after each digit keeps port from overflowing, however long the text is.
        if (port > 65535) return std::unexpected("invalid port number");
      }
      // A default port is dropped, so an https URL serialises alike with and without ":443". For a
      // scheme that has no default, nullopt differs from any number and the port is kept.
      if (default_port(url.scheme) != static_cast<std::uint16_t>(port)) url.port = static_cast<std::uint16_t>(port);
    }
  }
  if (special && host_text.empty()) return std::unexpected("empty host");
  auto host = parse_host(host_text, special);
  GORV_TRY(host);
  url.host = std::move(*host);
  return {};
}

// Escaped dots count as dots, so "/a/%2E%2E/b" resolves to "/b" just as "/a/../b" does.
bool is_single_dot(std::string_view s) noexcept { return s == "." || ascii_iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) noexcept {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

// A hierarchical path: input is empty or begins with a separator.
std::string parse_path(std::string_view input, bool special) {
  if (input.empty()) return special ? "/" : "";
  auto is_sep = [&](char c) { return c == '/' || (special && c == '\\'); };
  std::vector<std::string> segments;
  std::size_t start = 1;
  while (true) {
    std::size_t end = start;
    while (end < input.size() && !is_sep(input[end])) ++end;
    std::string_view seg = input.substr(start, end - start);
    const bool last = end >= input.size();
    if (is_double_dot(seg)) {
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end leaves an empty segment, which keeps the closing slash: "/a/b/.."
      // gives "/a/".
      if (last) segments.emplace_back();
    } else if (is_single_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(percent_encode(seg, PercentEncodeSet::path));
    }
    if (last) break;
    start = end + 1;
  }
  std::string out;
  for (const auto& s : segments) {
    out.push_back('/');
    out += s;
  }
  return out.empty() ? "/" : out;
}

}  // namespace

bool Url::is_special() const noexcept { return is_special_scheme(scheme); }

std::vector<std::pair<std::string, std::string>> Url::query_pairs() const {
  if (!query) return {};
  return parse_form_urlencoded(*query);
}

std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Without a host, a path such as "//a" would be read back as an authority. Written as
    // "x:/.//a" it parses to the path "//a" again, since parse_path drops the single dot.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::expected<Url, std::string> parse_url(std::string_view raw) {
  // Leading and trailing C0 controls and blanks go; tabs and newlines go
  // wherever they stand.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string in;
  in.reserve(raw.size());
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') in.push_back(c);

  if (in.empty() || !is_alpha(in[0])) return std::unexpected("relative URL without a base");
  std::size_t i = 1;
  while (i < in.size() && (is_alpha(in[i]) || is_digit(in[i]) || in[i] == '+' || in[i] == '-' || in[i] == '.')) ++i;
  if (i >= in.size() || in[i] != ':') return std::unexpected("relative URL without a base");

  Url url;
  url.scheme = ascii_lower(std::string_view(in).substr(0, i));
  std::string_view rest = std::string_view(in).substr(i + 1);
  const bool special = url.is_special();

  // The fragment starts at the first '#', the query at the first '?' before
  // it: every component ahead of them ends at either.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = percent_encode(rest.substr(hash + 1), PercentEncodeSet::fragment);
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.query = percent_encode(rest.substr(q + 1), special ? PercentEncodeSet::special_query : PercentEncodeSet::query);
    rest = rest.substr(0, q);
  }

  auto is_sep = [&](char c) { return c == '/' || (special && c == '\\'); };
  if (url.scheme == "file") {
    if (rest.size() >= 2 && is_sep(rest[0]) && is_sep(rest[1])) {
      std::size_t end = 2;
      while (end < rest.size() && !is_sep(rest[end])) ++end;
      std::string_view host_text = rest.substr(2, end - 2);
      if (host_text.empty()) {
        url.host = "";
      } else {
        auto host = parse_host(host_text, true);
        GORV_TRY(host);
        url.host = (*host == "localhost") ? "" : std::move(*host);
      }
      rest = rest.substr(end);
    } else {
      url.host = "";
    }
    // A path without a leading separator gets one, since parse_path skips the first character:
    // "file:a/b" has the path "/a/b". The string built for it lives until the call has returned,
    // so the view of it stays valid.
    url.path = parse_path(rest.empty() || is_sep(rest[0]) ? rest : "/" + std::string(rest), true);
    return url;
  }

  if (special) {
    // Special schemes always have an authority; any run of slashes before it
    // is accepted, as browsers do.
    while (!rest.empty() && is_sep(rest.front())) rest.remove_prefix(1);
    std::size_t end = 0;
    while (end < rest.size() && !is_sep(rest[end])) ++end;
    GORV_TRY(parse_authority(rest.substr(0, end), url, true));
    url.path = parse_path(rest.substr(end), true);
    return url;
  }

  if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    std::size_t end = 2;
    while (end < rest.size() && rest[end] != '/') ++end;
    GORV_TRY(parse_authority(rest.substr(2, end - 2), url, false));
    url.path = parse_path(rest.substr(end), false);
  } else if (!rest.empty() && rest[0] == '/') {
    url.path = parse_path(rest, false);
  } else {
    // An opaque path is not split into segments, so dots stay, and blanks inside it do too:
    // "mailto:a b" has the path "a b".
    url.opaque_path = true;
    url.path = percent_encode(rest, PercentEncodeSet::c0_control);
  }
  return url;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // '+' turns into a blank before the percent escapes are decoded, so "%2B" still yields a plus.
  // UTF-8 is checked only after decoding, when the separately escaped bytes of one character stand
  // together.
  auto decode = [](std::string_view s) {
    std::string plus(s);
    for (char& c : plus)
      if (c == '+') c = ' ';
    return utf8_lossy(percent_decode_bytes(plus));
  };
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    // With amp at the size, start becomes size + 1 after the last piece, which ends the loop.
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view piece = query.substr(start, amp - start);
    if (!piece.empty()) {
      const auto eq = piece.find('=');
      std::string_view name = piece.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
      pairs.emplace_back(decode(name), decode(value));
    }
    start = amp + 1;
  }
  return pairs;
}

std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // A plus sign is escaped as "%2B", because parse_form_urlencoded would read a bare one back as
    // a blank.
    if (is_alpha(ch) || is_digit(ch) || ch == '*' || ch == '-' || ch == '.' || ch == '_') out.push_back(ch);
    else if (ch == ' ') out.push_back('+');
    else append_escape(out, c);
  }
  return out;
}

std::string percent_decode_bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // i + 2 is the index of the second digit, so an escape at the very end still counts. Decoding
    // is a single pass: "%2541" gives "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string percent_encode(std::string_view text, PercentEncodeSet set) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) append_escape(out, c);
    else out.push_back(ch);
  }
  return out;
}

std::string clean_relay_url(std::string_view url) {
  std::string_view s = trim(url);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace gorv::common
