/*
 * Adapts the shared strict JSON reader to flat records. begin_object opens the group that next_key
 * steps through, and after each key the caller must consume one value with a read or skip call
 * before asking for the next. The calls share one cursor in r_.
 */
#include "crypto/json_reader.h"

#include <charconv>

#include "common/text.h"

namespace gorv::crypto::detail {

namespace {
// Deeper values are refused when skipped; no record of ours nests at all.
constexpr int kMaxDepth = 64;
}  // namespace

bool JsonReader::valid_utf8() const { return common::is_valid_utf8(r_.text()); }

bool JsonReader::at_end() {
  r_.skip_ws();
  return r_.at_end();
}

bool JsonReader::begin_object() {
  r_.skip_ws();
  if (r_.peek() != '{') return false;
  // Only one group is kept, so beginning another object before this one ends would lose its state.
  object_ = r_.enter();
  return true;
}

int JsonReader::next_key(std::string& key) {
  key.clear();
  switch (r_.next_member(object_, key)) {
    case common::json::Reader::Next::Item:
      return 1;
    case common::json::Reader::Next::End:
      return 0;
    case common::json::Reader::Next::Fault:
      break;
  }
  return -1;
}

bool JsonReader::read_uint(std::uint64_t max, std::uint64_t& out) {
  r_.skip_ws();
  if (r_.peek() != '-' && !common::json::is_digit(r_.peek())) return false;
  common::json::Number n;
  if (!r_.read_number(n) || !n.integral || n.leading_zero) return false;
  // "-0" passes and "-1" stops here: from_chars below is given the digits alone.
  if (n.negative && n.int_digits != "0") return false;
  std::uint64_t v = 0;
  const char* end = n.int_digits.data() + n.int_digits.size();
  const auto [ptr, ec] = std::from_chars(n.int_digits.data(), end, v);
  // Digits beyond 64 bits set ec instead of wrapping; out is written only on success.
  if (ec != std::errc() || ptr != end || v > max) return false;
  out = v;
  return true;
}

bool JsonReader::read_string(std::string& out) {
  out.clear();
  r_.skip_ws();
  if (r_.peek() != '"') return false;
  return r_.read_string(out);
}

bool JsonReader::skip_value() { return r_.skip_value(0, kMaxDepth); }

}  // namespace gorv::crypto::detail
