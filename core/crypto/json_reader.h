// The pull reader the crypto core's own records (settings, envelopes, the
// keyset plaintext) are read with. It reads straight into the caller's
// fields, so key bytes never pass through a general JSON tree whose nodes are
// freed unwiped, and it lets each record refuse repeated keys. The grammar is
// the core's one strict reader (common/json.h); integers only where integers
// are expected (no fraction, no exponent), nesting depth of skipped values
// capped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"
#include "crypto/error.h"

namespace gorv::crypto::detail {

// A record that does not read: the Serialization error, carrying the
// reader's description of the fault for the callers that answer with it.
inline std::unexpected<CryptoError> unreadable(std::string what) {
  return std::unexpected(CryptoError(CryptoError::Kind::Serialization, std::move(what)));
}

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : r_(text) {}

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
    r_.skip_ws();
    if (r_.peek() != '[') return false;
    auto group = r_.enter();
    for (;;) {
      const auto next = r_.next_element(group);
      if (next != common::json::Reader::Next::Item) return next == common::json::Reader::Next::End;
      std::uint64_t v = 0;
      if (!read_uint(255, v)) return false;
      if (!sink(count, static_cast<std::uint8_t>(v))) return false;
      ++count;
    }
  }

  // Skips one value of any type, checking its syntax.
  bool skip_value();
  // Only white space remains.
  bool at_end();

  // Where reading stopped: after a failure, the byte the fault was met at.
  std::size_t pos() const noexcept { return r_.pos(); }

 private:
  common::json::Reader r_;
  common::json::Reader::Group object_;
};

}  // namespace gorv::crypto::detail
