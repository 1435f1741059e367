// The reply envelope of gorv_call and its exact text form.
#pragma once

#include <string>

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

// Records the store writes in declared key order become part of a reply tree,
// whose keys come out sorted.
nlohmann::json to_reply_tree(const nlohmann::ordered_json& record);

// Overwrites every string (keys included where reachable) of the tree, then
// leaves it null. Replies and requests carry passwords, keys and item values.
void wipe_json(nlohmann::json& tree) noexcept;

}  // namespace gorv::ffi
