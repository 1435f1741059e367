// Readers for the "args" value of a request. The value is looked up as an
// object; when it is anything else every key reads as absent, so handlers
// never need to check its type themselves.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace gorv::ffi {

// The value under key, or nullptr when args is not an object or lacks it.
const nlohmann::json* arg_value(const nlohmann::json& args, std::string_view key) noexcept;

// The value under key for a record reader; a JSON null when absent.
const nlohmann::json& arg_record(const nlohmann::json& args, std::string_view key) noexcept;

// A required text, exactly as given, or "missing string argument `key`".
std::expected<std::string, std::string> req_str(const nlohmann::json& args, std::string_view key);

// A text when the value is a JSON string, otherwise absent.
std::optional<std::string> opt_str(const nlohmann::json& args, std::string_view key);
std::string str_or(const nlohmann::json& args, std::string_view key, std::string_view fallback);

// JSON true or false; anything else gives the fallback.
bool flag_or(const nlohmann::json& args, std::string_view key, bool fallback) noexcept;
// Only JSON true counts: for confirmations, where "true" or 1 must not pass.
bool flag_is_true(const nlohmann::json& args, std::string_view key) noexcept;

// A non-negative JSON integer that fits 64 bits unsigned; -5, 2.5, 20.0, "20"
// and null are all absent.
std::optional<std::uint64_t> opt_count(const nlohmann::json& args, std::string_view key) noexcept;
std::uint64_t count_or(const nlohmann::json& args, std::string_view key, std::uint64_t fallback) noexcept;

// A JSON integer that fits 64 bits signed; fractions, larger integers,
// strings and null are absent.
std::optional<std::int64_t> opt_i64(const nlohmann::json& args, std::string_view key) noexcept;

// The string elements of a JSON array, in order; other elements are skipped
// and a value that is not an array reads as empty.
std::vector<std::string> str_list(const nlohmann::json& args, std::string_view key);

// The message req_str answers; exposed for handlers that read texts another way.
std::string missing_string_argument(std::string_view key);

}  // namespace gorv::ffi
