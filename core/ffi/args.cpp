/*
 * Reads typed values out of a request's arguments. The readers reach the value through arg_value,
 * directly or by way of another reader, and test its JSON type before taking it. A value of the
 * wrong type is therefore handled just like a missing one: as an error, an empty result or the
 * caller's fallback.
 */
#include "ffi/args.h"

#include <limits>

namespace gorv::ffi {

using nlohmann::json;

const json* arg_value(const json& args, std::string_view key) noexcept {
  if (!args.is_object()) return nullptr;
  // get_ref throws on a type mismatch, which would end the program in a noexcept function, so the
  // object test comes first. The pointer returned points into args and is good only while args
  // lives unchanged.
  const auto& obj = args.get_ref<const json::object_t&>();
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &it->second;
}

const json& arg_record(const json& args, std::string_view key) noexcept {
  // Static, so the reference returned for an absent key stays valid after the call.
  static const json null_value;
  const json* v = arg_value(args, key);
  return v != nullptr ? *v : null_value;
}

std::string missing_string_argument(std::string_view key) {
  std::string msg = "missing string argument `";
  msg.append(key);
  msg.push_back('`');
  return msg;
}

std::expected<std::string, std::string> req_str(const json& args, std::string_view key) {
  const json* v = arg_value(args, key);
  if (v == nullptr || !v->is_string()) return std::unexpected(missing_string_argument(key));
  // An empty string passes. The caller gets its own copy, which cmd_unlock wipes for the password
  // and key text.
  return v->get_ref<const std::string&>();
}

std::optional<std::string> opt_str(const json& args, std::string_view key) {
  const json* v = arg_value(args, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get_ref<const std::string&>();
}

std::string str_or(const json& args, std::string_view key, std::string_view fallback) {
  const json* v = arg_value(args, key);
  // The fallback does not replace an empty string that was given.
  if (v == nullptr || !v->is_string()) return std::string(fallback);
  return v->get_ref<const std::string&>();
}

bool flag_or(const json& args, std::string_view key, bool fallback) noexcept {
  const json* v = arg_value(args, key);
  if (v == nullptr || !v->is_boolean()) return fallback;
  return v->get<bool>();
}

bool flag_is_true(const json& args, std::string_view key) noexcept { return flag_or(args, key, false); }

std::optional<std::uint64_t> opt_count(const json& args, std::string_view key) noexcept {
  const json* v = arg_value(args, key);
  // The reader stores every non-negative integer literal as unsigned and
  // anything with a fraction or exponent as a float, so this one test keeps
  // out negatives, 20.0 and 1e3 alike.
  if (v == nullptr || !v->is_number_unsigned()) return std::nullopt;
  return v->get<std::uint64_t>();
}

std::uint64_t count_or(const json& args, std::string_view key, std::uint64_t fallback) noexcept {
  // A given 0 is kept, while an unusable value such as -5 gives the fallback.
  return opt_count(args, key).value_or(fallback);
}

std::optional<std::int64_t> opt_i64(const json& args, std::string_view key) noexcept {
  const json* v = arg_value(args, key);
  if (v == nullptr) return std::nullopt;
  // Unsigned is tested first because is_number_integer is also true for it. Without the range
  // check, 9223372036854775808 would turn negative in the cast.
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

std::vector<std::string> str_list(const json& args, std::string_view key) {
  std::vector<std::string> out;
  const json* v = arg_value(args, key);
  if (v == nullptr || !v->is_array()) return out;
  for (const auto& el : *v) {
    if (el.is_string()) out.push_back(el.get_ref<const std::string&>());
  }
  return out;
}

}  // namespace gorv::ffi
