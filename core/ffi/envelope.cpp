#include "ffi/envelope.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <sodium.h>

#include "common/json.h"
#include "common/secure.h"
#include "common/text.h"

namespace gorv::ffi {

using nlohmann::json;

namespace {

std::string dump_compact(const json& j) {
  // indent -1 is the compact form; ensure_ascii false keeps UTF-8 as is.
  return j.dump(-1, ' ', false, json::error_handler_t::strict);
}

struct InvalidUtf8 {};

// Mark binary nodes as arrays written by ReplyText: one holds the array's
// text, the other the table of its elements' slices of the lent scratch
// buffer. Replies hold no other binary values.
constexpr std::uint64_t kPrewrittenSubtype = 0x67;
constexpr std::uint64_t kScratchArraySubtype = 0x68;
constexpr std::uint64_t kViewedArraySubtype = 0x69;

struct MissingScratch {};

std::span<const TextSlice> slice_table(const json::binary_t& bytes) noexcept {
  return {reinterpret_cast<const TextSlice*>(bytes.data()), bytes.size() / sizeof(TextSlice)};
}

std::span<const std::string_view> view_table(const json::binary_t& bytes) noexcept {
  return {reinterpret_cast<const std::string_view*>(bytes.data()), bytes.size() / sizeof(std::string_view)};
}

std::size_t joined_size(std::span<const std::string_view> elements) noexcept {
  std::size_t total = 2 + (elements.empty() ? 0 : elements.size() - 1);
  for (const std::string_view& e : elements) total += e.size();
  return total;
}

std::size_t joined_size(std::span<const TextSlice> elements) noexcept {
  std::size_t total = 2 + (elements.empty() ? 0 : elements.size() - 1);
  for (const TextSlice& e : elements) total += e.size;
  return total;
}

template <class I>
void append_integer(common::SecureString& out, I n) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, end);
}

// Writes replies directly instead of through json::dump, which decodes every
// byte through a state machine and is the slowest step of a large listing.
// The output is byte for byte what dump(-1, ' ', false, strict) writes. Each
// string value is wiped as soon as it is written, so the tree needs no second
// pass before it is freed.
class ReplyWriter {
 public:
  ReplyWriter(common::SecureString& out, const common::SecureString* scratch) : out_(out), scratch_(scratch) {}

  void value(json& v) {
    switch (v.type()) {
      case json::value_t::null: out_ += "null"; break;
      case json::value_t::boolean: out_ += v.get<bool>() ? "true" : "false"; break;
      case json::value_t::number_integer: append_integer(out_, v.get<std::int64_t>()); break;
      case json::value_t::number_unsigned: append_integer(out_, v.get<std::uint64_t>()); break;
      case json::value_t::string: {
        auto& text = v.get_ref<std::string&>();
        string(text);
        common::wipe_string(text);
        break;
      }
      case json::value_t::array: {
        out_ += '[';
        bool first = true;
        for (auto& el : v.get_ref<json::array_t&>()) {
          if (!first) out_ += ',';
          first = false;
          value(el);
        }
        out_ += ']';
        break;
      }
      case json::value_t::object: {
        out_ += '{';
        bool first = true;
        // The map keeps its keys in byte order already.
        for (auto& [k, el] : v.get_ref<json::object_t&>()) {
          if (!first) out_ += ',';
          first = false;
          string(k);
          out_ += ':';
          value(el);
        }
        out_ += '}';
        break;
      }
      case json::value_t::binary:
        if (auto& bytes = v.get_binary(); bytes.has_subtype() && bytes.subtype() == kPrewrittenSubtype) {
          out_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
          common::wipe_vector(bytes);
          break;
        } else if (bytes.has_subtype() && bytes.subtype() == kScratchArraySubtype) {
          if (scratch_ == nullptr) throw MissingScratch{};
          const auto elements = slice_table(bytes);
          out_.push_back('[');
          for (std::size_t i = 0; i < elements.size(); ++i) {
            if (i != 0) out_.push_back(',');
            out_.append(scratch_->data() + elements[i].at, elements[i].size);
          }
          out_.push_back(']');
          break;
        } else if (bytes.has_subtype() && bytes.subtype() == kViewedArraySubtype) {
          const auto elements = view_table(bytes);
          out_.push_back('[');
          for (std::size_t i = 0; i < elements.size(); ++i) {
            if (i != 0) out_.push_back(',');
            out_.append(elements[i]);
          }
          out_.push_back(']');
          break;
        }
        [[fallthrough]];
      default:
        // Floating-point numbers keep the library's shortest round-trip form.
        std::string number = dump_compact(v);
        out_.append(number);
        break;
    }
  }

 private:
  common::SecureString& out_;
  const common::SecureString* scratch_;

  void string(const std::string& s) {
    // A reply refuses text that is not valid UTF-8 rather than change it.
    if (!common::json::append_string(out_, s, common::json::BadUtf8::Refuse)) throw InvalidUtf8{};
  }
};

// The room a reply needs, its written arrays counted in.
std::size_t reply_capacity(const json& value) {
  const json* node = &value;
  if (value.is_object() && value.size() == 1) node = &*value.begin();
  if (!node->is_binary()) return 4096;
  const auto& bytes = node->get_binary();
  std::size_t size = bytes.size();
  if (bytes.has_subtype() && bytes.subtype() == kScratchArraySubtype) size = joined_size(slice_table(bytes));
  if (bytes.has_subtype() && bytes.subtype() == kViewedArraySubtype) size = joined_size(view_table(bytes));
  return size + 64;
}

// Appends head, the value, tail to out; false, with out emptied, when some
// text in the value is not valid UTF-8. The value's strings are wiped on the
// way.
bool write_enveloped(json& value, std::string_view head, std::string_view tail, common::SecureString& out,
                     const common::SecureString* scratch) {
  out.reserve(out.size() + reply_capacity(value) + head.size() + tail.size());
  out.append(head);
  try {
    ReplyWriter(out, scratch).value(value);
  } catch (const InvalidUtf8&) {
    sodium_memzero(out.data(), out.size());
    out.clear();
    return false;
  }
  out.append(tail);
  return true;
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

void write_error_reply_into(std::string message, common::SecureString& out) {
  json error(std::move(message));
  const bool written = write_enveloped(error, R"({"error":)", R"(,"ok":false})", out, nullptr);
  wipe_json(error);
  if (!written) out.append(R"({"error":"error text is not valid UTF-8","ok":false})");
}

common::SecureString write_error_reply(std::string message) {
  common::SecureString out;
  write_error_reply_into(std::move(message), out);
  return out;
}

void write_reply_into(CommandResult&& result, common::SecureString& out, const common::SecureString* scratch) {
  out.clear();
  if (!result) return write_error_reply_into(std::move(result.error()), out);
  json data = std::move(*result);
  bool written = false;
  try {
    written = write_enveloped(data, R"({"data":)", R"(,"ok":true})", out, scratch);
  } catch (const MissingScratch&) {
    wipe_json(data);
    sodium_memzero(out.data(), out.size());
    out.clear();
    return write_error_reply_into("internal error", out);
  } catch (...) {
    wipe_json(data);
    throw;
  }
  if (!written) {
    wipe_json(data);  // what the writer had not reached yet
    return write_error_reply_into("reply is not valid UTF-8", out);
  }
}

common::SecureString write_reply(CommandResult&& result) {
  common::SecureString out;
  write_reply_into(std::move(result), out, nullptr);
  return out;
}

void ReplyText::string(std::string_view s) {
  if (!common::json::append_string(out_, s, common::json::BadUtf8::Refuse)) ok_ = false;
}

void ReplyText::string_list(const std::vector<std::string>* list) {
  out_.push_back('[');
  if (list != nullptr) {
    bool first = true;
    for (const auto& s : *list) {
      if (!first) out_.push_back(',');
      first = false;
      string(s);
    }
  }
  out_.push_back(']');
}

void ReplyText::integer(std::int64_t n) { append_integer(out_, n); }
void ReplyText::integer(std::uint64_t n) { append_integer(out_, n); }

json prewritten_array(const common::SecureString& text, std::span<const TextSlice> elements) {
  const std::size_t total = joined_size(elements);
  // Sized exactly once: the container has no wiping allocator, so it must
  // never grow and leave a copy behind.
  json::binary_t::container_type bytes;
  bytes.reserve(total);
  const auto* base = reinterpret_cast<const std::uint8_t*>(text.data());
  bytes.push_back('[');
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i != 0) bytes.push_back(',');
    bytes.insert(bytes.end(), base + elements[i].at, base + elements[i].at + elements[i].size);
  }
  bytes.push_back(']');
  return json::binary(std::move(bytes), kPrewrittenSubtype);
}

json scratch_array(std::span<const TextSlice> elements) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(elements.data());
  return json::binary(json::binary_t::container_type(p, p + elements.size_bytes()), kScratchArraySubtype);
}

json viewed_array(std::span<const std::string_view> elements) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(elements.data());
  return json::binary(json::binary_t::container_type(p, p + elements.size_bytes()), kViewedArraySubtype);
}

json to_reply_tree(const nlohmann::ordered_json& record) {
  // The converting constructor rebuilds every level, so nested records of
  // either key order come out sorted alike.
  return json(record);
}

}  // namespace gorv::ffi
