/*
 * Works on UTF-8 text, byte by byte or code point by code point. Trimming, validation and the
 * lossy conversion step through decode_utf8, which moves its index only on success, so a failed
 * decode leaves them at the start of the bad sequence. Trimming returns views into the caller's
 * buffer, while the functions that return std::string build a copy. No state is kept between
 * calls, and the case helpers leave bytes from 0x80 up alone, so they cannot break a multi-byte
 * sequence.
 */
#include "common/text.h"

namespace gorv::common {

bool is_unicode_white_space(char32_t cp) noexcept {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_start(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    char32_t cp;
    // Decoding moves j, not i, so the first character that has to stay is still inside the result.
    if (!decode_utf8(s, j, cp) || !is_unicode_white_space(cp)) break;
    i = j;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) noexcept {
  // Walk back to the start of the last code point, check it, repeat.
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t j = start;
    char32_t cp;
    // The test j != end catches a stray continuation byte: in 0x20 0x80 the walk back lands on the
    // blank, which decodes to one byte, and cutting there would drop the 0x80 too.
    if (!decode_utf8(s, j, cp) || j != end || !is_unicode_white_space(cp)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) noexcept { return trim_end(trim_start(s)); }

char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool ascii_istarts_with(std::string_view s, std::string_view prefix) noexcept {
  return s.size() >= prefix.size() && ascii_iequals(s.substr(0, prefix.size()), prefix);
}

bool ascii_icontains(std::string_view haystack, std::string_view needle) noexcept {
  // An empty needle is found in every text, the empty one included.
  if (needle.empty()) return true;
  if (needle.size() > haystack.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i)
    if (ascii_iequals(haystack.substr(i, needle.size()), needle)) return true;
  return false;
}

std::string normalise(std::string_view s) { return ascii_lower(trim(s)); }

bool is_valid_utf8(std::string_view s) noexcept {
  std::size_t i = 0;
  char32_t cp;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) { ++i; continue; }
    if (!decode_utf8(s, i, cp)) return false;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    char32_t cp;
    if (decode_utf8(s, j, cp)) {
      out.append(s.substr(i, j - i));
      i = j;
      continue;
    }
    // Skip the maximal subpart: the lead byte plus any continuation bytes that
    // were valid for it, then emit one replacement character.
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = 1;
    unsigned char lo = 0x80, hi = 0xBF;
    std::size_t need = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
    else if (b0 >= 0xE0 && b0 <= 0xEF) { need = 2; if (b0 == 0xE0) lo = 0xA0; if (b0 == 0xED) hi = 0x9F; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { need = 3; if (b0 == 0xF0) lo = 0x90; if (b0 == 0xF4) hi = 0x8F; }
    // E2 82 41 gives len 2 and one U+FFFD, then 41 is read anew. ED A0 80 stops at A0, since hi is
    // 9F, and its three bytes end up as three replacements.
    for (std::size_t k = 1; k <= need && i + k < s.size(); ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      const bool ok = (k == 1) ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
      if (!ok) break;
      ++len;
    }
    out.append("\xEF\xBF\xBD");
    i += len;
  }
  return out;
}

// A code point has exactly one byte that is not a continuation byte, so C3 A9 41 counts as 2.
std::size_t count_code_points(std::string_view s) noexcept {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace gorv::common
