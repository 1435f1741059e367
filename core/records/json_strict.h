// The document tree of the records the store seals and opens, read with the
// core's strict JSON reader (common/json.h), and the record writer's pieces.
//
// nlohmann's DOM keeps only the last of two equal keys, which would let a
// stored item silently change meaning; this reader keeps every object member
// in document order (repeats included) so the record readers can refuse a
// repeated declared key. Decoded texts live in one wiping pool, because what
// we read here is mostly decrypted plaintext.
//
// Error texts name the fault and its line and column, never the input.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.h"
#include "common/secure.h"

namespace gorv::records::json {

class Document;

using Type = common::json::Type;

// A borrowed view of one node of a Document.
class Ref {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  Ref() = default;
  Ref(const Document* doc, std::uint32_t index) : doc_(doc), index_(index) {}

  bool valid() const noexcept { return index_ != kNone; }
  Type type() const noexcept;
  bool is_null() const noexcept { return type() == Type::Null; }
  bool is_object() const noexcept { return type() == Type::Object; }
  bool is_array() const noexcept { return type() == Type::Array; }
  bool is_string() const noexcept { return type() == Type::String; }
  bool is_number() const noexcept { return type() == Type::Number; }
  bool is_boolean() const noexcept { return type() == Type::Boolean; }

  bool boolean() const noexcept;
  // Decoded UTF-8 text of a string.
  std::string_view str() const noexcept;
  // A number's literal as written (for value trees: as nlohmann would print it).
  std::string_view number_text() const noexcept;
  // True when the literal has neither fraction nor exponent.
  bool integral() const noexcept;

  // First element or member; invalid when empty. Siblings follow with next().
  Ref first() const noexcept;
  Ref next() const noexcept;
  // The member name of an object member.
  std::string_view key() const noexcept;

  // " at line L column C" for nodes parsed from bytes, "" otherwise.
  std::string where() const;

  const Document* document() const noexcept { return doc_; }

 private:
  const Document* doc_ = nullptr;
  std::uint32_t index_ = kNone;
};

class Document {
 public:
  // Deepest nesting of arrays and objects either reader accepts; deeper input
  // is refused rather than risking the stack.
  static constexpr int kMaxDepth = 256;

  // Strict RFC 8259: one value, then only white space. No comments, no byte
  // order mark, no trailing commas, no lone surrogates, UTF-8 checked. The
  // Document refers to `bytes` for positions in error texts, so `bytes` must
  // outlive it.
  static std::expected<Document, std::string> parse(std::string_view bytes);

  // The same tree built from a value nlohmann has already parsed (a command's
  // arguments). Floats keep their non-integral flag, so 6.0 is still refused
  // where an integer is declared.
  static std::expected<Document, std::string> from_value(const nlohmann::json& value);

  Ref root() const noexcept { return Ref(this, nodes_.empty() ? Ref::kNone : 0); }

  // For error texts: line and column of a byte offset in the parsed input.
  std::string where(std::uint32_t pos) const;

 private:
  friend class Ref;
  friend struct Parser;
  friend struct Builder;

  struct Node {
    Type type;
    bool flag;           // boolean value, or "integral" for numbers
    std::uint32_t pos;   // byte offset in the input (parsed documents)
    std::uint32_t off;   // text of strings and numbers in pool_
    std::uint32_t len;
    std::uint32_t key_off;
    std::uint32_t key_len;
    std::uint32_t first;
    std::uint32_t next;
  };

  common::SecureString pool_;
  std::vector<Node> nodes_;
  std::string_view src_;
  bool has_positions_ = false;
};

// The accessors sit on the unlock path (every item is read there): inline.
inline Type Ref::type() const noexcept { return doc_->nodes_[index_].type; }
inline bool Ref::boolean() const noexcept { return doc_->nodes_[index_].flag; }
inline std::string_view Ref::str() const noexcept {
  const auto& n = doc_->nodes_[index_];
  return {doc_->pool_.data() + n.off, n.len};
}
inline std::string_view Ref::number_text() const noexcept { return str(); }
inline bool Ref::integral() const noexcept { return doc_->nodes_[index_].flag; }
inline Ref Ref::first() const noexcept { return Ref(doc_, doc_->nodes_[index_].first); }
inline Ref Ref::next() const noexcept { return Ref(doc_, doc_->nodes_[index_].next); }
inline std::string_view Ref::key() const noexcept {
  const auto& n = doc_->nodes_[index_];
  return {doc_->pool_.data() + n.key_off, n.key_len};
}

// The value under `ref` as an nlohmann tree (for records that keep arbitrary
// JSON values). A repeated key keeps its last value, as nlohmann's own parser
// would. False when a number lies beyond the range of a double.
bool to_value(Ref ref, nlohmann::json& out);

// A number literal as nlohmann would hold it: a 64-bit integer when it is
// integral and fits, a double otherwise. False beyond the range of a double.
bool parse_number(std::string_view text, bool integral, nlohmann::json& out);

// Compact writer pieces beside common::json::append_string, which writes
// the strings of records (with BadUtf8::Replace, so that writing cannot fail).
void append_number(common::SecureString& out, double value);
void append_value(common::SecureString& out, const nlohmann::json& value);

// Like nlohmann's dump(), but never throws on invalid UTF-8 and never quotes
// input in an error.
std::string dump_compact(const nlohmann::json& value);

}  // namespace gorv::records::json
