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
// sequence. On success advances i past it.
bool decode_utf8(std::string_view s, std::size_t& i, char32_t& cp) noexcept;
void append_utf8(std::string& out, char32_t cp);

}  // namespace gorv::common
