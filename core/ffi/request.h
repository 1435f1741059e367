// The request text of gorv_call: {"cmd": NAME, "args": ANY} or the
// positional form [NAME, ARGS].
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace gorv::ffi {

struct FfiRequest {
  std::string cmd;
  nlohmann::json args;  // null when absent
};

// Requests nest no deeper than this; deeper input is refused before any
// command sees it, since copying or writing such a tree recurses per level.
inline constexpr std::size_t kMaxRequestDepth = 128;

// Reads exactly one JSON value (white space around it allowed). On failure
// answers the reader's description of the fault, without the
// "invalid request JSON: " prefix. The text must already be valid UTF-8.
std::expected<FfiRequest, std::string> parse_request(std::string_view text);

}  // namespace gorv::ffi
