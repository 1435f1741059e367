#include "crypto/json_reader.h"

#include "common/text.h"

namespace gorv::crypto::detail {

namespace {
constexpr int kMaxDepth = 64;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool JsonReader::valid_utf8() const { return common::is_valid_utf8(s_); }

void JsonReader::ws() {
  while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
}

bool JsonReader::eat(char c) {
  if (i_ < s_.size() && s_[i_] == c) {
    ++i_;
    return true;
  }
  return false;
}

bool JsonReader::at_end() {
  ws();
  return i_ == s_.size();
}

bool JsonReader::begin_object() {
  ws();
  first_key_ = true;
  return eat('{');
}

int JsonReader::next_key(std::string& key) {
  ws();
  if (eat('}')) return 0;
  if (!first_key_) {
    if (!eat(',')) return -1;
    ws();
  }
  first_key_ = false;
  if (!read_string(key)) return -1;
  ws();
  if (!eat(':')) return -1;
  return 1;
}

bool JsonReader::read_uint(std::uint64_t max, std::uint64_t& out) {
  ws();
  bool negative = eat('-');
  if (i_ >= s_.size() || s_[i_] < '0' || s_[i_] > '9') return false;
  std::uint64_t v = 0;
  if (s_[i_] == '0') {
    ++i_;
  } else {
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      const auto d = static_cast<std::uint64_t>(s_[i_] - '0');
      if (d > max || v > (max - d) / 10) return false;
      v = v * 10 + d;
      ++i_;
    }
  }
  // A fraction or an exponent makes it a non-integer number, even when whole.
  if (i_ < s_.size() && (s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E' || (s_[i_] >= '0' && s_[i_] <= '9')))
    return false;
  if (negative && v != 0) return false;
  out = v;
  return true;
}

bool JsonReader::read_string(std::string& out) {
  out.clear();
  ws();
  if (!eat('"')) return false;
  while (i_ < s_.size()) {
    const char c = s_[i_++];
    if (c == '"') return true;
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (i_ >= s_.size()) return false;
    const char e = s_[i_++];
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        auto read4 = [&](char32_t& cp) {
          if (i_ + 4 > s_.size()) return false;
          cp = 0;
          for (int k = 0; k < 4; ++k) {
            const int d = hex_digit(s_[i_ + k]);
            if (d < 0) return false;
            cp = (cp << 4) | static_cast<char32_t>(d);
          }
          i_ += 4;
          return true;
        };
        char32_t cp = 0;
        if (!read4(cp)) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          char32_t lo = 0;
          if (i_ + 2 > s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') return false;
          i_ += 2;
          if (!read4(lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return false;  // a lone low surrogate is no character
        }
        common::append_utf8(out, cp);
        break;
      }
      default: return false;
    }
  }
  return false;
}

bool JsonReader::skip_number() {
  eat('-');
  if (i_ >= s_.size() || s_[i_] < '0' || s_[i_] > '9') return false;
  if (s_[i_] == '0') {
    ++i_;
  } else {
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
  }
  if (eat('.')) {
    if (i_ >= s_.size() || s_[i_] < '0' || s_[i_] > '9') return false;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
  }
  if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
    ++i_;
    if (!eat('+')) eat('-');
    if (i_ >= s_.size() || s_[i_] < '0' || s_[i_] > '9') return false;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
  }
  return true;
}

bool JsonReader::literal(std::string_view word) {
  if (s_.substr(i_, word.size()) != word) return false;
  i_ += word.size();
  return true;
}

bool JsonReader::skip_value(int depth) {
  if (depth > kMaxDepth) return false;
  ws();
  if (i_ >= s_.size()) return false;
  const char c = s_[i_];
  if (c == '"') {
    std::string ignored;
    return read_string(ignored);
  }
  if (c == '{') {
    ++i_;
    ws();
    if (eat('}')) return true;
    while (true) {
      std::string ignored;
      ws();
      if (!read_string(ignored)) return false;
      ws();
      if (!eat(':')) return false;
      if (!skip_value(depth + 1)) return false;
      ws();
      if (eat(',')) continue;
      return eat('}');
    }
  }
  if (c == '[') {
    ++i_;
    ws();
    if (eat(']')) return true;
    while (true) {
      if (!skip_value(depth + 1)) return false;
      ws();
      if (eat(',')) continue;
      return eat(']');
    }
  }
  if (c == 't') return literal("true");
  if (c == 'f') return literal("false");
  if (c == 'n') return literal("null");
  return skip_number();
}

}  // namespace gorv::crypto::detail
