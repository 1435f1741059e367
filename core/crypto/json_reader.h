// A small strict JSON reader for the crypto core's own records (settings,
// envelopes, the keyset plaintext). It reads straight into the caller's
// fields, so key bytes never pass through a general JSON tree whose nodes are
// freed unwiped, and it lets each record refuse repeated keys.
//
// Strictness: RFC 8259 grammar, valid UTF-8, integers only where integers are
// expected (no fraction, no exponent), nesting depth of skipped values capped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace gorv::crypto::detail {

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : s_(text) {}

  // The whole text must be valid UTF-8.
  bool valid_utf8() const;

  bool begin_object();
  // Reads the separator and the next key of the current object. Returns 1
  // with the key decoded, 0 at the closing brace, -1 on a syntax error.
  int next_key(std::string& key);

  // A plain integer (optional '-' only for zero) no larger than max.
  bool read_uint(std::uint64_t max, std::uint64_t& out);
  bool read_string(std::string& out);

  // An array of integers 0..255; sink(index, byte) returns false to refuse
  // (e.g. too many elements). count receives the number of elements.
  template <class Sink>
  bool read_byte_array(Sink&& sink, std::size_t& count) {
    count = 0;
    ws();
    if (!eat('[')) return false;
    ws();
    if (eat(']')) return true;
    while (true) {
      std::uint64_t v = 0;
      if (!read_uint(255, v)) return false;
      if (!sink(count, static_cast<std::uint8_t>(v))) return false;
      ++count;
      ws();
      if (eat(',')) continue;
      if (eat(']')) return true;
      return false;
    }
  }

  // Skips one value of any type, checking its syntax.
  bool skip_value() { return skip_value(0); }
  // Only white space remains.
  bool at_end();

  std::size_t pos() const noexcept { return i_; }

 private:
  void ws();
  bool eat(char c);
  bool skip_value(int depth);
  bool skip_number();
  bool literal(std::string_view word);

  std::string_view s_;
  std::size_t i_ = 0;
  bool first_key_ = true;
};

}  // namespace gorv::crypto::detail
