/*
 * Turns JSON text or a nlohmann value into a flat Document, turns such a tree back into nlohmann
 * values, and writes JSON text into secure strings. Nodes sit in one vector and refer to each
 * other by index: a container names its first child, and a child names its next sibling. Decoded
 * strings, member names and number texts share one character pool, which nodes address by offset
 * and length. Parser fills this from bytes by recursive descent and stops at the first error,
 * Builder fills it from a nlohmann value, and to_value walks it through Ref.
 */
#include "store/json_strict.h"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>

namespace gorv::store::json {

namespace {
// Marks a missing link: a container without children, or a last sibling.
constexpr std::uint32_t kNone = Ref::kNone;

// Bytes a string run can copy without a second look: printable ASCII other
// than the quote and the backslash.
constexpr std::array<bool, 256> kPlain = [] {
  // The loop runs up to 0x7F, so DEL is plain as well, which JSON allows unescaped. Bytes from
  // 0x80 stay false and so are sent to the UTF-8 check.
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

// Exactly the four characters JSON allows between tokens. The standard isspace would also take
// vertical tab and form feed.
bool is_ws(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point up to 0x10FFFF that is no surrogate, and checks neither. Example: 0x20AC
// takes the third branch and gives E2 82 AC.
template <class Out>
void put_utf8(Out& out, char32_t cp) {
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

// Length of the well-formed UTF-8 sequence at s[i] (lead byte >= 0x80), or 0.
std::size_t utf8_seq_len(std::string_view s, std::size_t i) noexcept {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  const std::size_t left = s.size() - i;
  const auto cont = [&](std::size_t k) { return (b(k) & 0xC0) == 0x80; };
  // Lead bytes begin at C2 because C0 and C1 could only spell characters that fit in one byte. The
  // length is tested before the continuation bytes are read, so a sequence cut off at the end of
  // the input is not read past.
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogates
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(i + 1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  // Reached by stray continuation bytes, C0, C1, and F5 and above, which would lie beyond
  // U+10FFFF.
  return 0;
}
}  // namespace

// ---------------------------------------------------------------- Ref

std::string Ref::where() const { return doc_->where(doc_->nodes_[index_].pos); }

std::string Document::where(std::uint32_t pos) const {
  if (!has_positions_) return {};
  std::size_t line = 1, col = 1;
  for (std::size_t i = 0; i < pos && i < src_.size(); ++i) {
    if (src_[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(col);
}

// ---------------------------------------------------------------- parser

struct Parser {
  // The methods for values, containers and strings start with i at their first byte, value also
  // skipping blanks before it, and on success leave i just past the end. On failure err is set and
  // the half-built document is dropped by parse.
  std::string_view s;
  std::size_t i = 0;
  Document& d;
  std::string err;

  // Returns false so that a caller can report and leave in one statement.
  bool fail(const char* what, std::size_t at) {
    err = std::string("syntax error: ") + what + d.where(static_cast<std::uint32_t>(at));
    return false;
  }

  void skip_ws() {
    while (i < s.size() && is_ws(s[i])) ++i;
  }

  // Hands out an index and not a pointer, because later additions can move the whole vector.
  std::uint32_t add(Type t, std::size_t pos) {
    d.nodes_.push_back(Document::Node{t, false, static_cast<std::uint32_t>(pos), 0, 0, 0, 0, kNone, kNone});
    return static_cast<std::uint32_t>(d.nodes_.size() - 1);
  }

  // Decodes the string starting at s[i] == '"' into the pool.
  bool string(std::uint32_t& off, std::uint32_t& len) {
    // The result goes to off and len and not into a node, since member names are read here too and
    // have no node yet at that point.
    const std::size_t start = i;
    ++i;
    off = static_cast<std::uint32_t>(d.pool_.size());
    for (;;) {
      // Copy the longest run that needs no attention in one go.
      std::size_t run = i;
      while (run < s.size() && kPlain[static_cast<unsigned char>(s[run])]) ++run;
      d.pool_.append(s.data() + i, run - i);
      i = run;
      // Reported at the opening quote, which tells more than the end of the input would.
      if (i >= s.size()) return fail("unterminated string", start);
      const auto c = static_cast<unsigned char>(s[i]);
      if (c == '"') {
        ++i;
        len = static_cast<std::uint32_t>(d.pool_.size() - off);
        return true;
      }
      if (c < 0x20) return fail("control character in string", i);
      if (c >= 0x80) {
        const std::size_t n = utf8_seq_len(s, i);
        if (n == 0) return fail("invalid UTF-8 in string", i);
        d.pool_.append(s.data() + i, n);
        i += n;
        continue;
      }
      // Escape.
      if (i + 1 >= s.size()) return fail("unterminated string", start);
      const char e = s[i + 1];
      const std::size_t esc_at = i;
      // Steps past the backslash and the letter before the switch, so hex4 finds its digits at i.
      i += 2;
      switch (e) {
        case '"': d.pool_.push_back('"'); break;
        case '\\': d.pool_.push_back('\\'); break;
        case '/': d.pool_.push_back('/'); break;
        case 'b': d.pool_.push_back('\b'); break;
        case 'f': d.pool_.push_back('\f'); break;
        case 'n': d.pool_.push_back('\n'); break;
        case 'r': d.pool_.push_back('\r'); break;
        case 't': d.pool_.push_back('\t'); break;
        case 'u': {
          char32_t cp = 0;
          if (!hex4(cp)) return fail("invalid \\u escape", esc_at);
          // A high surrogate is half a character and counts only when a second escape with a low
          // surrogate follows at once.
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            char32_t lo = 0;
            if (i + 1 >= s.size() || s[i] != '\\' || s[i + 1] != 'u') return fail("lone surrogate in \\u escape", esc_at);
            i += 2;
            if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return fail("lone surrogate in \\u escape", esc_at);
            // Each half gives ten bits. Example: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail("lone surrogate in \\u escape", esc_at);
          }
          // Code point zero is accepted and puts a NUL into the pool, so the length, not a
          // terminator, marks where a text ends.
          put_utf8(d.pool_, cp);
          break;
        }
        default: return fail("invalid escape in string", esc_at);
      }
    }
  }

  // Moves i only when all four digits are good and sets no error; the caller words the message.
  // Example: 00e9 gives 0xE9.
  bool hex4(char32_t& cp) {
    if (i + 4 > s.size()) return false;
    cp = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = hex_value(s[i + k]);
      if (h < 0) return false;
      cp = (cp << 4) | static_cast<char32_t>(h);
    }
    i += 4;
    return true;
  }

  // Checks the grammar and stores the text as written; conversion is left to parse_number. The
  // caller has already seen a minus or a digit at i.
  bool number(std::uint32_t node) {
    const std::size_t start = i;
    bool integral = true;
    if (s[i] == '-') ++i;
    if (i >= s.size() || !is_digit(s[i])) return fail("invalid number", start);
    // A zero must stand alone before the point or exponent: 0 and 0.5 pass, 01 is refused.
    if (s[i] == '0') {
      ++i;
      if (i < s.size() && is_digit(s[i])) return fail("leading zero in number", start);
    } else {
      while (i < s.size() && is_digit(s[i])) ++i;
    }
    if (i < s.size() && s[i] == '.') {
      integral = false;
      ++i;
      if (i >= s.size() || !is_digit(s[i])) return fail("invalid number", start);
      while (i < s.size() && is_digit(s[i])) ++i;
    }
    // An exponent makes the number non-integral whatever its value, so 1e3 later becomes a double.
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      integral = false;
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      if (i >= s.size() || !is_digit(s[i])) return fail("invalid number", start);
      while (i < s.size() && is_digit(s[i])) ++i;
    }
    auto& n = d.nodes_[node];
    n.flag = integral;
    n.off = static_cast<std::uint32_t>(d.pool_.size());
    n.len = static_cast<std::uint32_t>(i - start);
    d.pool_.append(s.data() + start, i - start);
    return true;
  }

  // Does not look at the byte after the word. Text such as truex fails one step later, where a
  // comma, a closing bracket or the end is expected.
  bool literal(std::string_view word) {
    if (s.substr(i, word.size()) != word) return fail("invalid literal", i);
    i += word.size();
    return true;
  }

  // depth is the number of containers around this value, 0 at the root. out is set as soon as the
  // node exists, before its content is read.
  bool value(std::uint32_t& out, int depth) {
    skip_ws();
    if (i >= s.size()) return fail("unexpected end of input", i);
    const char c = s[i];
    const std::size_t at = i;
    switch (c) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"': {
        out = add(Type::String, at);
        std::uint32_t off = 0, len = 0;
        if (!string(off, len)) return false;
        d.nodes_[out].off = off;
        d.nodes_[out].len = len;
        return true;
      }
      case 't':
        out = add(Type::Boolean, at);
        d.nodes_[out].flag = true;
        return literal("true");
      case 'f':
        out = add(Type::Boolean, at);
        return literal("false");
      case 'n':
        out = add(Type::Null, at);
        return literal("null");
      default:
        if (c == '-' || is_digit(c)) {
          out = add(Type::Number, at);
          return number(out);
        }
        return fail("expected a value", at);
    }
  }

  bool array(std::uint32_t& out, int depth) {
    // Tested before recursing, so hostile or broken input cannot run the stack down. The outermost
    // container has depth 1, so exactly kMaxDepth levels are accepted.
    if (depth > Document::kMaxDepth) return fail("nesting too deep", i);
    out = add(Type::Array, i);
    ++i;
    skip_ws();
    if (i < s.size() && s[i] == ']') {
      ++i;
      return true;
    }
    std::uint32_t prev = kNone;
    for (;;) {
      std::uint32_t child = kNone;
      // The recursion may move the node vector, so the links are set by index afterwards. Example:
      // for [7,8] the array is node 0, its first becomes 1, and node 1's next becomes 2.
      if (!value(child, depth)) return false;
      (prev == kNone ? d.nodes_[out].first : d.nodes_[prev].next) = child;
      prev = child;
      skip_ws();
      if (i >= s.size()) return fail("unexpected end of input", i);
      // The loop goes straight back to value, which refuses a bracket, so a trailing comma is an
      // error.
      if (s[i] == ',') {
        ++i;
        continue;
      }
      if (s[i] == ']') {
        ++i;
        return true;
      }
      return fail("expected ',' or ']'", i);
    }
  }

  // Members are chained like array elements, with the name stored on the child node. Repeated
  // names are not refused here; both members stay in the chain in source order.
  bool object(std::uint32_t& out, int depth) {
    if (depth > Document::kMaxDepth) return fail("nesting too deep", i);
    out = add(Type::Object, i);
    ++i;
    skip_ws();
    if (i < s.size() && s[i] == '}') {
      ++i;
      return true;
    }
    std::uint32_t prev = kNone;
    for (;;) {
      skip_ws();
      if (i >= s.size()) return fail("unexpected end of input", i);
      if (s[i] != '"') return fail("expected a member name", i);
      std::uint32_t koff = 0, klen = 0;
      // The name is decoded before its value's node exists, so its place in the pool waits in
      // locals until the child can take it.
      if (!string(koff, klen)) return false;
      skip_ws();
      if (i >= s.size() || s[i] != ':') return fail("expected ':'", i);
      ++i;
      std::uint32_t child = kNone;
      if (!value(child, depth)) return false;
      d.nodes_[child].key_off = koff;
      d.nodes_[child].key_len = klen;
      (prev == kNone ? d.nodes_[out].first : d.nodes_[prev].next) = child;
      prev = child;
      skip_ws();
      if (i >= s.size()) return fail("unexpected end of input", i);
      if (s[i] == ',') {
        ++i;
        continue;
      }
      if (s[i] == '}') {
        ++i;
        return true;
      }
      return fail("expected ',' or '}'", i);
    }
  }
};

std::expected<Document, std::string> Document::parse(std::string_view bytes) {
  Document d;
  d.src_ = bytes;
  d.has_positions_ = true;
  // Positions, offsets and indices are 32 bits wide and the top value means no node, so input of
  // that size cannot be represented.
  if (bytes.size() >= kNone) return std::unexpected(std::string("syntax error: input too large"));
  // Decoded texts are never longer than their source, so one reservation keeps
  // the pool from reallocating (each reallocation would leave a copy behind).
  d.pool_.reserve(bytes.size());
  // Only a guess of one node per eight bytes. Growing this vector is harmless, since nodes hold
  // offsets and no text.
  d.nodes_.reserve(bytes.size() / 8 + 4);
  Parser p{bytes, 0, d, {}};
  std::uint32_t root = kNone;
  if (!p.value(root, 0)) return std::unexpected(std::move(p.err));
  // Only whitespace may follow the value, so 1 2 is refused at the second number.
  p.skip_ws();
  if (p.i != bytes.size()) {
    return std::unexpected("trailing characters after the JSON value" + d.where(static_cast<std::uint32_t>(p.i)));
  }
  return d;
}

// ---------------------------------------------------------------- from nlohmann

struct Builder {
  Document& d;

  std::uint32_t add(Type t) {
    d.nodes_.push_back(Document::Node{t, false, 0, 0, 0, 0, 0, kNone, kNone});
    return static_cast<std::uint32_t>(d.nodes_.size() - 1);
  }
  void text(std::uint32_t node, std::string_view t) {
    // The offset must be read before the append, while the pool's size is still the start of the
    // new text.
    d.nodes_[node].off = static_cast<std::uint32_t>(d.pool_.size());
    d.nodes_[node].len = static_cast<std::uint32_t>(t.size());
    d.pool_.append(t.data(), t.size());
  }

  // Makes the same links as the parser, so to_value can walk either tree. The only failure is
  // nesting that is too deep.
  bool build(const nlohmann::json& v, std::uint32_t& out, int depth) {
    using V = nlohmann::json::value_t;
    switch (v.type()) {
      case V::null:
      case V::discarded: out = add(Type::Null); return true;
      case V::boolean:
        out = add(Type::Boolean);
        d.nodes_[out].flag = v.get<bool>();
        return true;
      case V::number_integer:
        out = add(Type::Number);
        // The flag on a number means integral. Integers are kept as decimal text, the same form
        // the parser stores.
        d.nodes_[out].flag = true;
        text(out, std::to_string(v.get<std::int64_t>()));
        return true;
      case V::number_unsigned:
        out = add(Type::Number);
        d.nodes_[out].flag = true;
        text(out, std::to_string(v.get<std::uint64_t>()));
        return true;
      case V::number_float:
        out = add(Type::Number);
        text(out, v.dump());
        return true;
      case V::string: {
        out = add(Type::String);
        text(out, v.get_ref<const std::string&>());
        return true;
      }
      // JSON has no binary type, so the bytes become an array of integers: 1 and 255 give [1,255].
      case V::binary: {
        out = add(Type::Array);
        std::uint32_t prev = kNone;
        for (auto b : v.get_binary()) {
          const std::uint32_t c = add(Type::Number);
          d.nodes_[c].flag = true;
          text(c, std::to_string(b));
          (prev == kNone ? d.nodes_[out].first : d.nodes_[prev].next) = c;
          prev = c;
        }
        return true;
      }
      case V::array:
      case V::object: {
        if (depth + 1 > Document::kMaxDepth) return false;
        const bool obj = v.is_object();
        out = add(obj ? Type::Object : Type::Array);
        std::uint32_t prev = kNone;
        for (auto it = v.begin(); it != v.end(); ++it) {
          std::uint32_t koff = 0, klen = 0;
          if (obj) {
            // The name goes into the pool before the child is built, because the child appends its
            // own text there.
            koff = static_cast<std::uint32_t>(d.pool_.size());
            klen = static_cast<std::uint32_t>(it.key().size());
            d.pool_.append(it.key());
          }
          std::uint32_t c = kNone;
          if (!build(*it, c, depth + 1)) return false;
          d.nodes_[c].key_off = koff;
          d.nodes_[c].key_len = klen;
          (prev == kNone ? d.nodes_[out].first : d.nodes_[prev].next) = c;
          prev = c;
        }
        return true;
      }
    }
    out = add(Type::Null);
    return true;
  }
};

std::expected<Document, std::string> Document::from_value(const nlohmann::json& value) {
  Document d;
  Builder b{d};
  // The outermost node is added before its children, so the root is node 0.
  std::uint32_t root = kNone;
  if (!b.build(value, root, 0)) return std::unexpected(std::string("nesting too deep"));
  return d;
}

// Needs non-empty text. Negative integers become signed and others unsigned 64-bit values; an
// integer that fits neither falls through to double. Example: 18446744073709551615 stays exact,
// while 18446744073709551616 becomes a double.
bool parse_number(std::string_view text, bool integral, nlohmann::json& out) {
  const char* b = text.data();
  const char* e = text.data() + text.size();
  if (integral) {
    if (text.front() == '-') {
      std::int64_t v = 0;
      if (auto r = std::from_chars(b, e, v); r.ec == std::errc() && r.ptr == e) {
        out = v;
        return true;
      }
    } else {
      std::uint64_t v = 0;
      if (auto r = std::from_chars(b, e, v); r.ec == std::errc() && r.ptr == e) {
        out = v;
        return true;
      }
    }
  }
  double d = 0;
  auto r = std::from_chars(b, e, d);
  // Fails when the value is out of range for a double, such as 1e999, or when text is left over.
  if (r.ec != std::errc() || r.ptr != e) return false;
  out = d;
  return true;
}

// Fails only when a number cannot be converted, and out may then hold part of the tree. Recursion
// stays bounded because both ways of building a document enforce kMaxDepth.
bool to_value(Ref ref, nlohmann::json& out) {
  switch (ref.type()) {
    case Type::Null: out = nullptr; return true;
    case Type::Boolean: out = ref.boolean(); return true;
    case Type::String: out = std::string(ref.str()); return true;
    case Type::Number: return parse_number(ref.number_text(), ref.integral(), out);
    case Type::Array: {
      out = nlohmann::json::array();
      for (Ref c = ref.first(); c.valid(); c = c.next()) {
        nlohmann::json v;
        if (!to_value(c, v)) return false;
        out.push_back(std::move(v));
      }
      return true;
    }
    case Type::Object: {
      out = nlohmann::json::object();
      for (Ref c = ref.first(); c.valid(); c = c.next()) {
        nlohmann::json v;
        if (!to_value(c, v)) return false;
        // A later member of the same name replaces the earlier one, so {"a":1,"a":2} gives 2.
        out[std::string(c.key())] = std::move(v);
      }
      return true;
    }
  }
  out = nullptr;
  return true;
}

// ---------------------------------------------------------------- writer

void append_string(common::SecureString& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t run = i;
    while (run < text.size()) {
      const auto c = static_cast<unsigned char>(text[run]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++run;
    }
    out.append(text.data() + i, run - i);
    i = run;
    if (i >= text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t n = utf8_seq_len(text, i);
      // A bad byte becomes U+FFFD and the scan moves on by one byte, so writing does not fail and
      // the output stays valid UTF-8. A three-byte sequence cut after two bytes gives two
      // replacements.
      if (n == 0) {
        out.append("\xEF\xBF\xBD");
        ++i;
      } else {
        out.append(text.data() + i, n);
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, 6);
      }
    }
    ++i;
  }
  out.push_back('"');
}

std::string dump_compact(const nlohmann::json& value) {
  // Writes one line and leaves non-ASCII text as UTF-8. The replace handler matters: by default
  // nlohmann throws on invalid UTF-8.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Goes through nlohmann so that a double reads the same here as inside append_value: 1 is written
// as 1.0. NaN and infinity come out as null.
void append_number(common::SecureString& out, double value) {
  const std::string t = dump_compact(nlohmann::json(value));
  out.append(t);
}

void append_value(common::SecureString& out, const nlohmann::json& value) {
  const std::string t = dump_compact(value);
  out.append(t);
}

}  // namespace gorv::store::json
