// The reply envelope of gorv_call and its exact text form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/secure.h"
#include "ffi/commands.h"

namespace gorv::ffi {

// Written when the reply text would hold a NUL byte; "ok" stays first here.
inline constexpr const char* kCstrEncodingReply = R"({"ok":false,"error":"cstr encoding"})";

// {"data":...,"ok":true} or {"error":"...","ok":false}: compact, keys in byte
// order at every level, UTF-8 written as is, only '"', '\' and control
// characters escaped. Takes the result apart and wipes every text it held;
// the reply text itself lives in a wiping buffer.
common::SecureString write_reply(CommandResult&& result);
common::SecureString write_error_reply(std::string message);
// The same, written into `out` (emptied first), which keeps its capacity from
// reply to reply. `scratch` is the buffer the command was lent, where the
// elements of its scratch_array nodes lie; a reply holding such a node
// without it is answered as an internal error.
void write_reply_into(CommandResult&& result, common::SecureString& out, const common::SecureString* scratch);

// Records the store writes in declared key order become part of a reply tree,
// whose keys come out sorted.
nlohmann::json to_reply_tree(const nlohmann::ordered_json& record);

// Listings of thousands of records are written straight into reply text
// instead of being built as a tree first: the tree's allocations, not the
// writing, are most of such a reply's cost. ReplyText writes exactly what
// write_reply writes for the same values; keys are the caller's to give in
// byte order.
class ReplyText {
 public:
  explicit ReplyText(common::SecureString& out) noexcept : out_(out) {}

  // Punctuation and keys that need no escaping, with their colons:
  // R"({"id":)", R"(,"name":)", "]".
  void raw(std::string_view s) { out_.append(s); }
  void string(std::string_view s);
  void optional_string(const std::string* s) {
    if (s == nullptr) out_.append("null", 4);
    else string(*s);
  }
  void optional_string(const std::optional<std::string>& s) { optional_string(s ? &*s : nullptr); }
  void string_list(const std::vector<std::string>* list);
  void boolean(bool b) { b ? out_.append("true", 4) : out_.append("false", 5); }
  void integer(std::int64_t n);
  void integer(std::uint64_t n);
  std::size_t size() const noexcept { return out_.size(); }

  // False once some text was not valid UTF-8: the text is then unusable, and
  // the caller answers through the tree, which write_reply refuses alike.
  bool ok() const noexcept { return ok_; }

 private:
  common::SecureString& out_;
  bool ok_ = true;
};

// A node of a reply tree holding a JSON array whose elements ReplyText wrote
// into `text`, each element a slice of it, given in the array's order (the
// text may hold them in any order). write_reply copies the array in as it
// stands; wipe_json wipes it like any text.
struct TextSlice {
  std::size_t at = 0;
  std::size_t size = 0;
};
nlohmann::json prewritten_array(const common::SecureString& text, std::span<const TextSlice> elements);
// The same array with its elements left in the scratch buffer the command
// was lent (CommandContext::scratch), which stays untouched until the reply
// is written under the same hold of the handle's lock (run_command): the
// node carries only the slices, and the text is copied once, into the reply.
nlohmann::json scratch_array(std::span<const TextSlice> elements);

// The same array with its elements left where they lie, outside any buffer
// of the reply: texts the store keeps while the handle's lock is held, which
// the reply written under that same hold (run_command) copies once. The node
// carries only the views.
nlohmann::json viewed_array(std::span<const std::string_view> elements);

// Overwrites every string (keys included where reachable) of the tree, then
// leaves it null. Replies and requests carry passwords, keys and item values.
void wipe_json(nlohmann::json& tree) noexcept;

}  // namespace gorv::ffi
