// Text helpers shared by the whole core: Unicode white-space trimming, ASCII
// case folding, strict and lossy UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gorv::common {

// True for the 25 code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp) noexcept;

// Removes Unicode White_Space at both ends. Input that is not valid UTF-8 is
// trimmed only of ASCII white space at the ends it cannot decode.
std::string_view trim(std::string_view s) noexcept;
std::string_view trim_start(std::string_view s) noexcept;
std::string_view trim_end(std::string_view s) noexcept;

// ASCII-only case folding: only A-Z / a-z change.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
char ascii_lower(char c) noexcept;
bool ascii_iequals(std::string_view a, std::string_view b) noexcept;
bool ascii_icontains(std::string_view haystack, std::string_view needle) noexcept;
bool ascii_istarts_with(std::string_view s, std::string_view prefix) noexcept;

// trim + ASCII lower-case: the form in which e-mails and repository ids are
// compared, bound into associated data and stored.
std::string normalise(std::string_view s);

bool is_valid_utf8(std::string_view s) noexcept;
// Invalid sequences become U+FFFD, one per maximal subpart (as WHATWG and
// Unicode recommend).
std::string utf8_lossy(std::string_view s);
// Number of code points of valid UTF-8 text.
std::size_t count_code_points(std::string_view s) noexcept;

// Decodes one code point at s[i]; returns false (and leaves i) on an invalid
// sequence. On success advances i past it. Inline: every JSON reader of the
// core decodes its strings with it.
inline bool decode_utf8(std::string_view s, std::size_t& i, char32_t& cp) noexcept {
  const auto n = s.size();
  if (i >= n) return false;
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    ++i;
    return true;
  }
  std::size_t len;
  char32_t c;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return false;
  }
  if (i + len > n) return false;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return false;
    c = (c << 6) | (b & 0x3F);
  }
  cp = c;
  i += len;
  return true;
}

// Appends the UTF-8 form of a code point to any buffer of chars.
template <class Out>
void append_utf8(Out& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace gorv::common
