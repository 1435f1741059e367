// Strict JSON, read token by token, and the one JSON string writer of the
// core. Every reader of the core's own formats (the crypto records, the
// store's document tree, Bitwarden exports) steps through its input with
// `Reader`, so the grammar, the escapes, the UTF-8 rules and the nesting
// guard are the same everywhere; each reader keeps its own wording of a
// fault, because those texts reach the user.
//
// Strictness: RFC 8259. No comments, no byte order mark, no trailing commas,
// no lone surrogates, UTF-8 checked inside strings.
//
// A fault names its kind and the offset where it begins (the opening quote of
// an unterminated string, the backslash of a bad escape, the first character
// of a bad number); the reader's cursor is left where reading stopped.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/bytes.h"
#include "common/secure.h"
#include "common/text.h"

namespace gorv::common::json {

enum class Type : std::uint8_t { Null, Boolean, Number, String, Array, Object };

enum class FaultKind : std::uint8_t {
  UnexpectedEnd,           // the input ended where a value was expected
  ExpectedValue,           // no value starts here
  InvalidLiteral,          // a t, f or n that does not start true, false or null
  InvalidNumber,           // at the number's first character
  UnterminatedString,      // at the opening quote
  EndInEscape,             // the input ended after a backslash; at the backslash
  ControlCharacter,        // a raw character below U+0020 in a string
  InvalidUtf8,             // at the first byte of the bad sequence
  InvalidEscape,           // at the backslash
  InvalidHexEscape,        // \u without four hex digits; at the backslash
  InvalidLowSurrogateHex,  // the \u after a high surrogate without four hex digits; at the first backslash
  UnpairedSurrogate,       // at the backslash of the (first) escape
  ExpectedMemberName,
  ExpectedColon,
  ExpectedCommaOrBrace,
  ExpectedCommaOrBracket,
  TooDeep,
};

struct Fault {
  FaultKind kind;
  std::size_t at;
};

// The result of reading a number: its literal as written.
struct Number {
  std::string_view text;
  std::string_view int_digits;  // the integer part without its sign
  bool negative = false;
  bool integral = true;  // neither fraction nor exponent
  // The integer part is a lone 0 directly followed by a digit ("01"): the
  // grammar ends the number after the 0, and a reader decides what that is.
  bool leading_zero = false;
};

// Printable ASCII other than the quote and the backslash: bytes a string is
// read and written with as they stand.
inline constexpr std::array<bool, 256> kPlainByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

// The end of the run of plain bytes in `s` that starts at `from`. Eight
// bytes are looked at together: strings are mostly plain, and every stored
// item's strings are scanned on unlock. In each mask below a byte's top bit
// is set for a byte that needs attention; a borrow can only mark bytes above
// a marked one, so the lowest mark is exact.
inline std::size_t plain_run_end(std::string_view s, std::size_t from) noexcept {
  std::size_t i = from;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    const auto zero_bytes = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    while (s.size() - i >= 8) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      const std::uint64_t marks = (w & kHigh) |                     // 0x80 and above
                                  ((w - kOnes * 0x20) & ~w & kHigh) |  // below 0x20
                                  zero_bytes(w ^ (kOnes * '"')) | zero_bytes(w ^ (kOnes * '\\'));
      if (marks != 0) return i + static_cast<std::size_t>(std::countr_zero(marks)) / 8;
      i += 8;
    }
  }
  while (i < s.size() && kPlainByte[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

inline bool is_ws(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// A sink for strings that are checked but not kept.
struct Discard {
  void push_back(char) noexcept {}
  void append(const char*, std::size_t) noexcept {}
};

// Reading steps answer true, or false with fault() telling what and where.
class Reader {
 public:
  explicit Reader(std::string_view text) noexcept : s_(text) {}

  std::string_view text() const noexcept { return s_; }
  std::size_t pos() const noexcept { return i_; }
  bool at_end() const noexcept { return i_ >= s_.size(); }
  // '\0' at the end of the input.
  char peek() const noexcept { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool eat(char c) noexcept {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool eat_word(std::string_view word) noexcept {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }
  void skip_ws() noexcept {
    while (i_ < s_.size() && is_ws(s_[i_])) ++i_;
  }

  // The last fault met.
  const Fault& fault() const noexcept { return fault_; }

  // The type of the value that starts at the cursor; literals are checked
  // whole. Moves nothing.
  bool peek_type(Type& type) noexcept;

  // The string at the cursor (its opening quote), decoded and appended to
  // `out` (anything with push_back and append(const char*, size)).
  template <class Out>
  bool read_string(Out& out);

  // The string at the cursor when it holds plain bytes only (kPlainByte):
  // its text as it stands in the input, and the cursor past its closing
  // quote. Anything else (no string here, an escape, a byte outside printable
  // ASCII, no closing quote) answers false, cursor unmoved, for read_string
  // to decode or report.
  bool read_plain_string(std::string_view& text) noexcept {
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    const std::size_t run = plain_run_end(s_, i_ + 1);
    if (run >= s_.size() || s_[run] != '"') return false;
    text = s_.substr(i_ + 1, run - i_ - 1);
    i_ = run + 1;
    return true;
  }

  // The number at the cursor ('-' or a digit).
  bool read_number(Number& n) noexcept;

  // Checks and steps over the value at the cursor (white space before it is
  // skipped). `depth` counts the containers around it; a value deeper than
  // `max_depth` is refused rather than risking the stack.
  bool skip_value(int depth, int max_depth) noexcept;

  // Objects and arrays, member by member. enter() consumes the '{' or '[' at
  // the cursor; next_member / next_element then read the separator before each
  // member (and for members its name, decoded and appended to `key`, and the
  // colon) and answer Item with the cursor before the member's value, or End
  // once the closing bracket is consumed.
  struct Group {
    bool first = true;
    std::size_t key_at = 0;  // the opening quote of the last member name
  };
  enum class Next : std::uint8_t { Item, End, Fault };
  Group enter() noexcept {
    ++i_;
    return {};
  }
  template <class Out>
  Next next_member(Group& g, Out& key);
  Next next_element(Group& g) noexcept;

 private:
  bool fail(FaultKind kind, std::size_t at) noexcept {
    fault_ = {kind, at};
    return false;
  }
  // Four hex digits at the cursor; the cursor moves only when they are there.
  bool hex4(char32_t& cp) noexcept {
    if (i_ + 4 > s_.size()) return false;
    char32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int d = hex_value(s_[i_ + k]);
      if (d < 0) return false;
      v = (v << 4) | static_cast<char32_t>(d);
    }
    cp = v;
    i_ += 4;
    return true;
  }
  void digits() noexcept {
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  Fault fault_{FaultKind::UnexpectedEnd, 0};
};

// Forced inline: it sits in the document reader's loop on the unlock path.
[[gnu::always_inline]] inline bool Reader::peek_type(Type& type) noexcept {
  if (i_ >= s_.size()) return fail(FaultKind::UnexpectedEnd, i_);
  switch (s_[i_]) {
    case '{':
      type = Type::Object;
      return true;
    case '[':
      type = Type::Array;
      return true;
    case '"':
      type = Type::String;
      return true;
    case 't':
      type = Type::Boolean;
      if (s_.substr(i_, 4) == "true") return true;
      return fail(FaultKind::InvalidLiteral, i_);
    case 'f':
      type = Type::Boolean;
      if (s_.substr(i_, 5) == "false") return true;
      return fail(FaultKind::InvalidLiteral, i_);
    case 'n':
      type = Type::Null;
      if (s_.substr(i_, 4) == "null") return true;
      return fail(FaultKind::InvalidLiteral, i_);
    default:
      type = Type::Number;
      if (s_[i_] == '-' || is_digit(s_[i_])) return true;
      return fail(FaultKind::ExpectedValue, i_);
  }
}

template <class Out>
bool Reader::read_string(Out& out) {
  const std::size_t start = i_;
  ++i_;
  for (;;) {
    // Copy the longest run that needs no attention in one go.
    const std::size_t run = plain_run_end(s_, i_);
    out.append(s_.data() + i_, run - i_);
    i_ = run;
    if (i_ >= s_.size()) return fail(FaultKind::UnterminatedString, start);
    const auto c = static_cast<unsigned char>(s_[i_]);
    if (c == '"') {
      ++i_;
      return true;
    }
    if (c < 0x20) {
      ++i_;
      return fail(FaultKind::ControlCharacter, i_ - 1);
    }
    if (c >= 0x80) {
      std::size_t next = i_;
      char32_t cp = 0;
      if (!decode_utf8(s_, next, cp)) return fail(FaultKind::InvalidUtf8, i_);
      out.append(s_.data() + i_, next - i_);
      i_ = next;
      continue;
    }
    const std::size_t esc = i_;
    ++i_;
    if (i_ >= s_.size()) return fail(FaultKind::EndInEscape, esc);
    switch (s_[i_++]) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        char32_t cp = 0;
        if (!hex4(cp)) return fail(FaultKind::InvalidHexEscape, esc);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
            return fail(FaultKind::UnpairedSurrogate, esc);
          }
          i_ += 2;
          char32_t lo = 0;
          if (!hex4(lo)) return fail(FaultKind::InvalidLowSurrogateHex, esc);
          if (lo < 0xDC00 || lo > 0xDFFF) return fail(FaultKind::UnpairedSurrogate, esc);
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return fail(FaultKind::UnpairedSurrogate, esc);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        return fail(FaultKind::InvalidEscape, esc);
    }
  }
}

inline bool Reader::read_number(Number& n) noexcept {
  const std::size_t start = i_;
  n = Number{};
  n.negative = eat('-');
  const std::size_t int_start = i_;
  if (!is_digit(peek())) return fail(FaultKind::InvalidNumber, start);
  if (s_[i_] == '0') {
    ++i_;
  } else {
    digits();
  }
  n.int_digits = s_.substr(int_start, i_ - int_start);
  if (eat('.')) {
    n.integral = false;
    if (!is_digit(peek())) return fail(FaultKind::InvalidNumber, start);
    digits();
  }
  if (peek() == 'e' || peek() == 'E') {
    n.integral = false;
    ++i_;
    if (!eat('+')) eat('-');
    if (!is_digit(peek())) return fail(FaultKind::InvalidNumber, start);
    digits();
  }
  n.leading_zero = n.int_digits == "0" && is_digit(peek());
  n.text = s_.substr(start, i_ - start);
  return true;
}

template <class Out>
Reader::Next Reader::next_member(Group& g, Out& key) {
  skip_ws();
  if (eat('}')) return Next::End;
  if (g.first) {
    g.first = false;
  } else {
    if (!eat(',')) {
      fail(FaultKind::ExpectedCommaOrBrace, i_);
      return Next::Fault;
    }
    skip_ws();
  }
  if (peek() != '"') {
    fail(FaultKind::ExpectedMemberName, i_);
    return Next::Fault;
  }
  g.key_at = i_;
  if (!read_string(key)) return Next::Fault;
  skip_ws();
  if (!eat(':')) {
    fail(FaultKind::ExpectedColon, i_);
    return Next::Fault;
  }
  return Next::Item;
}

inline Reader::Next Reader::next_element(Group& g) noexcept {
  skip_ws();
  if (eat(']')) return Next::End;
  if (g.first) {
    g.first = false;
  } else if (!eat(',')) {
    fail(FaultKind::ExpectedCommaOrBracket, i_);
    return Next::Fault;
  }
  return Next::Item;
}

// Line and column (from 1) of a byte offset, for fault texts. Columns count
// bytes or code points, as each reader has always reported them.
enum class Columns : std::uint8_t { Bytes, CodePoints };
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 1;
};
TextPosition position_of(std::string_view text, std::size_t offset, Columns columns) noexcept;

// Appends `text` as a JSON string: UTF-8 written as it stands, only the quote,
// the backslash and the control characters escaped (\n, \r, \t, \b, \f, else
// \u00XX), which are the bytes nlohmann's dump writes for valid UTF-8. A byte
// that starts no valid UTF-8 sequence is either written as U+FFFD (Replace:
// writing cannot fail) or refused (Refuse: false, `out` holding a partial
// text the caller discards).
enum class BadUtf8 : std::uint8_t { Replace, Refuse };
bool append_string(SecureString& out, std::string_view text, BadUtf8 bad);

}  // namespace gorv::common::json
