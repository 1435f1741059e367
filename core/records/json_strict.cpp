/*
 * Turns JSON text, or an nlohmann value already in memory, into one flat Document, and turns its
 * nodes back into nlohmann values. Parser and Builder both append nodes to nodes_ and texts to
 * pool_, and link them by index and offset, so growth of either buffer breaks no link. A
 * container's node goes in before its children, which puts the root at index 0. Numbers stay as
 * text with an integer flag until to_value has parse_number convert them. The functions at the end
 * write nlohmann values as compact JSON.
 */
#include "records/json_strict.h"

#include <charconv>

#include "common/json.h"

namespace gorv::records::json {

namespace {
constexpr std::uint32_t kNone = Ref::kNone;
using common::json::Fault;
using common::json::FaultKind;

// This reader's wording of the shared reader's faults. A member name or a
// separator missing because the input stopped is reported as its end.
std::string_view fault_text(const Fault& f, std::size_t input_size) {
  const bool at_end = f.at >= input_size;
  switch (f.kind) {
    case FaultKind::UnexpectedEnd:
      return "unexpected end of input";
    case FaultKind::ExpectedValue:
      return "expected a value";
    case FaultKind::InvalidLiteral:
      return "invalid literal";
    case FaultKind::InvalidNumber:
      return "invalid number";
    case FaultKind::UnterminatedString:
    case FaultKind::EndInEscape:
      return "unterminated string";
    case FaultKind::ControlCharacter:
      return "control character in string";
    case FaultKind::InvalidUtf8:
      return "invalid UTF-8 in string";
    case FaultKind::InvalidEscape:
      return "invalid escape in string";
    case FaultKind::InvalidHexEscape:
      return "invalid \\u escape";
    case FaultKind::InvalidLowSurrogateHex:
    case FaultKind::UnpairedSurrogate:
      return "lone surrogate in \\u escape";
    case FaultKind::ExpectedMemberName:
      return at_end ? "unexpected end of input" : "expected a member name";
    case FaultKind::ExpectedColon:
      return "expected ':'";
    case FaultKind::ExpectedCommaOrBrace:
      return at_end ? "unexpected end of input" : "expected ',' or '}'";
    case FaultKind::ExpectedCommaOrBracket:
      return at_end ? "unexpected end of input" : "expected ',' or ']'";
    case FaultKind::TooDeep:
      return "nesting too deep";
  }
  return "syntax error";
}
}  // namespace

// ---------------------------------------------------------------- Ref

std::string Ref::where() const { return doc_->where(doc_->nodes_[index_].pos); }

std::string Document::where(std::uint32_t pos) const {
  // A document built from a value has no source text to point into, so its messages end without a
  // place.
  if (!has_positions_) return {};
  const auto p = common::json::position_of(src_, pos, common::json::Columns::Bytes);
  return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

// ---------------------------------------------------------------- parser

struct Parser {
  // Recursive descent over the shared reader. A method that returns false has already set err, so
  // callers just pass the false on.
  common::json::Reader r;
  Document& d;
  std::string err;

  using Next = common::json::Reader::Next;

  // Returns false so that callers can write "return fail(...)". The cast loses nothing because
  // parse refuses inputs whose size does not fit.
  bool fail(std::string_view what, std::size_t at) {
    err = "syntax error: ";
    err += what;
    err += d.where(static_cast<std::uint32_t>(at));
    return false;
  }
  // The reader's fault; an unfinished string is named at its opening quote.
  bool fail_read(std::size_t string_start = 0) {
    const Fault& f = r.fault();
    const bool unfinished = f.kind == FaultKind::UnterminatedString || f.kind == FaultKind::EndInEscape;
    return fail(fault_text(f, r.text().size()), unfinished ? string_start : f.at);
  }

  // Hands back an index rather than a reference, since the next push_back may move the nodes. The
  // key fields stay zero unless object() fills them in.
  std::uint32_t add(Type t, std::size_t pos) {
    d.nodes_.push_back(Document::Node{t, false, static_cast<std::uint32_t>(pos), 0, 0, 0, 0, kNone, kNone});
    return static_cast<std::uint32_t>(d.nodes_.size() - 1);
  }

  // The depth counts enclosing containers: the root is read at 0 and an outermost array runs at 1,
  // so exactly kMaxDepth nested containers are accepted.
  bool value(std::uint32_t& out, int depth) {
    r.skip_ws();
    const std::size_t at = r.pos();
    Type type;
    if (!r.peek_type(type)) return fail_read();
    switch (type) {
      case Type::Object:
        return object(out, depth + 1);
      case Type::Array:
        return array(out, depth + 1);
      case Type::String: {
        out = add(Type::String, at);
        // The decoded text is appended to the pool, so its start must be taken before the read and
        // its length after it. In ["ab","c"] the strings get offset 0, length 2 and offset 2,
        // length 1.
        const auto off = static_cast<std::uint32_t>(d.pool_.size());
        if (!r.read_string(d.pool_)) return fail_read(at);
        d.nodes_[out].off = off;
        d.nodes_[out].len = static_cast<std::uint32_t>(d.pool_.size() - off);
        return true;
      }
      case Type::Boolean:
        out = add(Type::Boolean, at);
        d.nodes_[out].flag = r.eat_word("true");
        // The reader must also move past "false", or the next token would be looked for inside the
        // word.
        if (!d.nodes_[out].flag) r.eat_word("false");
        return true;
      case Type::Null:
        out = add(Type::Null, at);
        r.eat_word("null");
        return true;
      case Type::Number: {
        out = add(Type::Number, at);
        common::json::Number n;
        if (!r.read_number(n)) return fail_read();
        // The shared reader only flags a number such as 01; the refusal happens here and names the
        // number's start.
        if (n.leading_zero) return fail("leading zero in number", at);
        // This reference holds only because no node is added before the return.
        auto& node = d.nodes_[out];
        node.flag = n.integral;
        node.off = static_cast<std::uint32_t>(d.pool_.size());
        node.len = static_cast<std::uint32_t>(n.text.size());
        d.pool_.append(n.text.data(), n.text.size());
        return true;
      }
    }
    return fail("expected a value", at);
  }

  bool array(std::uint32_t& out, int depth) {
    if (depth > Document::kMaxDepth) return fail("nesting too deep", r.pos());
    out = add(Type::Array, r.pos());
    auto group = r.enter();
    // Index of the last child linked. The first child hangs from the container's first, each later
    // one from its predecessor's next. In [[1],2] the outer array is node 0, the inner 1, the
    // numbers 2 and 3, giving 0.first = 1, 1.first = 2 and 1.next = 3.
    std::uint32_t prev = kNone;
    for (;;) {
      const Next next = r.next_element(group);
      // Only End is a success; any other outcome besides Item is a reader fault.
      if (next != Next::Item) return next == Next::End || fail_read();
      std::uint32_t child = kNone;
      if (!value(child, depth)) return false;
      (prev == kNone ? d.nodes_[out].first : d.nodes_[prev].next) = child;
      prev = child;
    }
  }

  bool object(std::uint32_t& out, int depth) {
    if (depth > Document::kMaxDepth) return fail("nesting too deep", r.pos());
    out = add(Type::Object, r.pos());
    auto group = r.enter();
    std::uint32_t prev = kNone;
    for (;;) {
      // The name is decoded into the pool ahead of its value, so its length has to be measured
      // before value() appends more. For {"a":"bc"} the pool holds "abc": the name at 0 with
      // length 1, the value at 1 with length 2.
      const auto koff = static_cast<std::uint32_t>(d.pool_.size());
      const Next next = r.next_member(group, d.pool_);
      if (next != Next::Item) return next == Next::End || fail_read(group.key_at);
      const auto klen = static_cast<std::uint32_t>(d.pool_.size() - koff);
      std::uint32_t child = kNone;
      if (!value(child, depth)) return false;
      // The name is stored on the child node itself. Names are not compared here, so a repeated
      // one yields two siblings in source order.
      d.nodes_[child].key_off = koff;
      d.nodes_[child].key_len = klen;
      (prev == kNone ? d.nodes_[out].first : d.nodes_[prev].next) = child;
      prev = child;
    }
  }
};

std::expected<Document, std::string> Document::parse(std::string_view bytes) {
  Document d;
  d.src_ = bytes;
  d.has_positions_ = true;
  // Offsets and indexes are 32-bit and kNone marks "no node", so every position must stay below
  // it.
  if (bytes.size() >= kNone) return std::unexpected(std::string("syntax error: input too large"));
  // Decoded texts are never longer than their source, so one reservation keeps
  // the pool from reallocating (each reallocation would leave a copy behind).
  d.pool_.reserve(bytes.size());
  // A guess of one node per eight bytes, 104 for 800 bytes; denser input merely makes the vector
  // grow.
  d.nodes_.reserve(bytes.size() / 8 + 4);
  Parser p{common::json::Reader(bytes), d, {}};
  std::uint32_t root = kNone;
  if (!p.value(root, 0)) return std::unexpected(std::move(p.err));
  // White space may follow the value, but anything else is refused: {} x fails at the x.
  p.r.skip_ws();
  if (!p.r.at_end()) {
    return std::unexpected("trailing characters after the JSON value" + d.where(static_cast<std::uint32_t>(p.r.pos())));
  }
  return d;
}

// ---------------------------------------------------------------- from nlohmann

struct Builder {
  Document& d;

  // The position is 0, as an in-memory value has no source offset.
  std::uint32_t add(Type t) {
    d.nodes_.push_back(Document::Node{t, false, 0, 0, 0, 0, 0, kNone, kNone});
    return static_cast<std::uint32_t>(d.nodes_.size() - 1);
  }
  void text(std::uint32_t node, std::string_view t) {
    d.nodes_[node].off = static_cast<std::uint32_t>(d.pool_.size());
    d.nodes_[node].len = static_cast<std::uint32_t>(t.size());
    d.pool_.append(t.data(), t.size());
  }

  // Produces the same node layout as Parser. The only failure is nesting beyond kMaxDepth, counted
  // as in the parser.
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
        d.nodes_[out].flag = true;
        text(out, std::to_string(v.get<std::int64_t>()));
        return true;
      case V::number_unsigned:
        out = add(Type::Number);
        d.nodes_[out].flag = true;
        text(out, std::to_string(v.get<std::uint64_t>()));
        return true;
      case V::number_float:
        // The flag stays false, so 1.0 is dumped as "1.0" and reads back as a double. NaN and
        // infinity dump as "null", which parse_number refuses.
        out = add(Type::Number);
        text(out, v.dump());
        return true;
      case V::string: {
        out = add(Type::String);
        text(out, v.get_ref<const std::string&>());
        return true;
      }
      // Bytes have no JSON type of their own, so they become an array of integers: the bytes 1 and
      // 255 read as [1,255].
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
          // Array elements keep zero here, as they have no name.
          std::uint32_t koff = 0, klen = 0;
          if (obj) {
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
  std::uint32_t root = kNone;
  if (!b.build(value, root, 0)) return std::unexpected(std::string("nesting too deep"));
  return d;
}

// Needs a non-empty text, since it looks at the first character. Integers that fit stay integers;
// larger ones fall through to double: 18446744073709551615 is kept exactly, 18446744073709551616
// becomes a rounded double.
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
      // A number without a minus sign is stored unsigned, which reaches twice as far as the signed
      // type.
      std::uint64_t v = 0;
      if (auto r = std::from_chars(b, e, v); r.ec == std::errc() && r.ptr == e) {
        out = v;
        return true;
      }
    }
  }
  double d = 0;
  auto r = std::from_chars(b, e, d);
  // Fails when the value is too large for a double, as with 1e400, or when characters are left
  // over.
  if (r.ec != std::errc() || r.ptr != e) return false;
  out = d;
  return true;
}

// Fails as soon as one number below the node cannot be converted; out may then be partly filled.
bool to_value(Ref ref, nlohmann::json& out) {
  switch (ref.type()) {
    case Type::Null: out = nullptr; return true;
    case Type::Boolean: out = ref.boolean(); return true;
    case Type::String: out = std::string(ref.str()); return true;
    case Type::Number: return parse_number(ref.number_text(), ref.integral(), out);
    case Type::Array: {
      // Set up front so that an empty array stays [] instead of null; the object case does the
      // same.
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
        // Assignment lets the last of several equal names win: {"a":1,"a":2} becomes {"a":2}.
        out[std::string(c.key())] = std::move(v);
      }
      return true;
    }
  }
  out = nullptr;
  return true;
}

// ---------------------------------------------------------------- writer

std::string dump_compact(const nlohmann::json& value) {
  // Indent -1 gives one line without spaces, false leaves non-ASCII text as UTF-8, and replace
  // writes U+FFFD for invalid bytes where the default would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_number(common::SecureString& out, double value) {
  // Going through a JSON value keeps a whole double recognisable: 100.0 is written as 100.0, not
  // 100.
  const std::string t = dump_compact(nlohmann::json(value));
  out.append(t);
}

// Adds to what out already holds, so a caller can write a larger text piece by piece.
void append_value(common::SecureString& out, const nlohmann::json& value) {
  const std::string t = dump_compact(value);
  out.append(t);
}

}  // namespace gorv::records::json
