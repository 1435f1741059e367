#include "ffi/request.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace gorv::ffi {

using nlohmann::json;

namespace {

// Builds the value tree like the library's own DOM parser, but refuses a
// repeated "cmd" or "args" in the top-level object (the DOM parser would keep
// the last one silently) and stops at kMaxRequestDepth.
class RequestSax : public nlohmann::json_sax<json> {
 public:
  json root;
  std::string error;

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t& v) override { return put(json::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (stack_.size() == 1) {
      if (k == "cmd" || k == "args") {
        bool& seen = k == "cmd" ? seen_cmd_ : seen_args_;
        if (seen) {
          error = "duplicate field `" + k + "`";
          return false;
        }
        seen = true;
      }
    }
    pending_key_ = std::move(k);
    return true;
  }

  explicit RequestSax(std::string_view text) : text_(text) {}

  // The library's own message quotes the bytes it last read, which in a
  // request are as likely as not a master password: the fault is told by
  // its position alone.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    // `position` counts the bytes read, the offending one included; the
    // end of the text counts as one byte past its last.
    const std::size_t at = std::min(position == 0 ? 0 : position - 1, text_.size());
    const std::string_view before = text_.substr(0, at);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t line_start = before.rfind('\n');
    const std::size_t column = 1 + (line_start == std::string_view::npos ? at : at - line_start - 1);
    error = "syntax error at line " + std::to_string(line) + ", column " + std::to_string(column);
    return false;
  }

 private:
  std::string_view text_;
  std::vector<json*> stack_;
  std::string pending_key_;
  bool seen_cmd_ = false;
  bool seen_args_ = false;

  json* place(json&& v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    // A repeated key elsewhere keeps its last value, as the plain reader does.
    json& slot = parent[pending_key_];
    slot = std::move(v);
    return &slot;
  }
  bool put(json&& v) {
    place(std::move(v));
    return true;
  }
  bool open(json&& v) {
    if (stack_.size() >= kMaxRequestDepth) {
      error = "nesting deeper than " + std::to_string(kMaxRequestDepth) + " levels";
      return false;
    }
    stack_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
};

std::string type_word(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: return "string";
    case json::value_t::array: return "array";
    case json::value_t::object: return "object";
    default: return "value";
  }
}

std::unexpected<std::string> invalid_type(const json& v, const char* expected) {
  return std::unexpected("invalid type: " + type_word(v) + ", expected " + expected);
}

}  // namespace

std::expected<FfiRequest, std::string> parse_request(std::string_view text) {
  RequestSax sax(text);
  bool ok = json::sax_parse(text, &sax, json::input_format_t::json, /*strict=*/true);
  if (!ok) {
    if (sax.error.empty()) sax.error = "malformed request";
    return std::unexpected(std::move(sax.error));
  }

  json& root = sax.root;
  FfiRequest req;
  if (root.is_object()) {
    auto& obj = root.get_ref<json::object_t&>();
    auto cmd = obj.find("cmd");
    if (cmd == obj.end()) return std::unexpected(std::string("missing field `cmd`"));
    if (!cmd->second.is_string()) return invalid_type(cmd->second, "a string command name");
    req.cmd = std::move(cmd->second.get_ref<std::string&>());
    if (auto args = obj.find("args"); args != obj.end()) req.args = std::move(args->second);
    return req;
  }
  if (root.is_array()) {
    auto& arr = root.get_ref<json::array_t&>();
    if (arr.empty()) return std::unexpected(std::string("invalid length 0, expected a request with two elements"));
    if (arr.size() > 2) {
      return std::unexpected("invalid length " + std::to_string(arr.size()) +
                             ", expected a request with two elements");
    }
    if (!arr[0].is_string()) return invalid_type(arr[0], "a string command name");
    req.cmd = std::move(arr[0].get_ref<std::string&>());
    if (arr.size() == 2) req.args = std::move(arr[1]);
    return req;
  }
  return invalid_type(root, "a request object");
}

}  // namespace gorv::ffi
