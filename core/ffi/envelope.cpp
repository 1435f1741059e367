#include "ffi/envelope.h"

#include <utility>
#include <vector>

#include "common/secure.h"

namespace gorv::ffi {

using nlohmann::json;

namespace {

std::string dump_compact(const json& j) {
  // indent -1 is the compact form; ensure_ascii false keeps UTF-8 as is.
  return j.dump(-1, ' ', false, json::error_handler_t::strict);
}

}  // namespace

void wipe_json(json& tree) noexcept {
  // Iterative: a tree may be as deep as the request reader allows, and the
  // wipe runs on paths where a stack overflow must not happen.
  std::vector<json*> todo{&tree};
  while (!todo.empty()) {
    json* j = todo.back();
    todo.pop_back();
    switch (j->type()) {
      case json::value_t::string:
        common::wipe_string(j->get_ref<std::string&>());
        break;
      case json::value_t::array:
        for (auto& el : *j) todo.push_back(&el);
        break;
      case json::value_t::object:
        // Map keys are const; values are what hold secrets.
        for (auto& [k, v] : j->get_ref<json::object_t&>()) todo.push_back(&v);
        break;
      case json::value_t::binary:
        common::wipe_vector(j->get_binary());
        break;
      default:
        break;
    }
  }
  try {
    tree = nullptr;
  } catch (...) {
  }
}

std::string write_error_reply(std::string message) {
  json reply = json::object();
  reply["ok"] = false;
  reply["error"] = std::move(message);
  std::string text;
  try {
    text = dump_compact(reply);
  } catch (const json::exception&) {
    // Only invalid UTF-8 in a message can get here; say so without it.
    text = R"({"error":"error text is not valid UTF-8","ok":false})";
  }
  wipe_json(reply);
  return text;
}

std::string write_reply(CommandResult&& result) {
  if (!result) return write_error_reply(std::move(result.error()));
  json reply = json::object();
  reply["ok"] = true;
  reply["data"] = std::move(*result);
  std::string text;
  try {
    text = dump_compact(reply);
  } catch (const json::exception&) {
    wipe_json(reply);
    return write_error_reply("reply is not valid UTF-8");
  } catch (...) {
    wipe_json(reply);
    throw;
  }
  wipe_json(reply);
  return text;
}

json to_reply_tree(const nlohmann::ordered_json& record) {
  // The converting constructor rebuilds every level, so nested records of
  // either key order come out sorted alike.
  return json(record);
}

}  // namespace gorv::ffi
