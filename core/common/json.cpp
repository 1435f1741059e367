/*
 * Steps over JSON values while checking them, turns byte offsets into line and column, and writes
 * JSON strings. skip_value recurses on the reader's one cursor and stops at the first fault, which
 * stays in the reader; position_of can turn that fault's offset into a place in the text.
 * append_string needs no reader but uses the same table of plain bytes.
 */
#include "common/json.h"

namespace gorv::common::json {

bool Reader::skip_value(int depth, int max_depth) noexcept {
  if (depth > max_depth) {
    // Named where the value starts; the cursor stays where it was.
    std::size_t at = i_;
    while (at < s_.size() && is_ws(s_[at])) ++at;
    return fail(FaultKind::TooDeep, at);
  }
  skip_ws();
  Type type;
  if (!peek_type(type)) return false;
  switch (type) {
    case Type::Null:
      // peek_type has already matched the whole literal, so a fixed step cannot pass the end of
      // the input.
      i_ += 4;
      return true;
    case Type::Boolean:
      i_ += s_[i_] == 't' ? 4 : 5;
      return true;
    case Type::Number: {
      Number n;
      return read_number(n);
    }
    case Type::String: {
      Discard ignored;
      return read_string(ignored);
    }
    case Type::Array: {
      Group g = enter();
      for (;;) {
        switch (next_element(g)) {
          case Next::Fault:
            return false;
          case Next::End:
            return true;
          case Next::Item:
            break;
        }
        // From depth 0 with max_depth 1, [[]] passes but [[1]] is TooDeep, because the 1 sits at
        // depth 2.
        if (!skip_value(depth + 1, max_depth)) return false;
      }
    }
    case Type::Object: {
      Group g = enter();
      for (;;) {
        Discard key;
        switch (next_member(g, key)) {
          case Next::Fault:
            return false;
          case Next::End:
            return true;
          case Next::Item:
            break;
        }
        if (!skip_value(depth + 1, max_depth)) return false;
      }
    }
  }
  return true;
}

TextPosition position_of(std::string_view text, std::size_t offset, Columns columns) noexcept {
  TextPosition p;
  // An offset past the end is taken as the end of the text.
  const std::size_t end = offset < text.size() ? offset : text.size();
  for (std::size_t i = 0; i < end; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++p.line;
      // A UTF-8 continuation byte (10xxxxxx) adds no code point: after a two-byte character at the
      // line start the column is 3 in bytes, 2 in code points.
      p.column = 1;
    } else if (columns == Columns::Bytes || (c & 0xC0) != 0x80) {
      ++p.column;
    }
  }
  return p;
}

bool append_string(SecureString& out, std::string_view text, BadUtf8 bad) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t run = i;
    while (run < text.size() && kPlainByte[static_cast<unsigned char>(text[run])]) ++run;
    out.append(text.data() + i, run - i);
    i = run;
    if (i >= text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t next = i;
      char32_t cp = 0;
      if (decode_utf8(text, next, cp)) {
        out.append(text.data() + i, next - i);
        i = next;
      } else if (bad == BadUtf8::Replace) {
        out.append("\xEF\xBF\xBD");
        // Steps one byte only, so a valid character right after the bad byte is kept; a broken
        // sequence can give several U+FFFD.
        ++i;
      } else {
        return false;
      }
      continue;
    }
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default: {
        // Only control characters without a short escape get here, so the first two hex digits are
        // always 00: 0x1F ends in 001f.
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, 6);
      }
    }
    ++i;
  }
  out.push_back('"');
  return true;
}

}  // namespace gorv::common::json
