// Internal to the record sources of this folder: one field table per record drives its
// reader and both writers, so the three cannot drift apart.
//
//   template <> struct Schema<LoginUri> {
//     static constexpr std::string_view name = "LoginUri";
//     static constexpr auto fields = std::make_tuple(
//         field("uri", &LoginUri::uri, Key::Required),
//         field("match_mode", &LoginUri::match_mode, Key::Required));
//   };
//
// The member's type chooses the JSON type, the integer width and signedness
// and the enumeration texts (Codec<T>); the Key says what a missing key means
// and when the writers leave a key out. Defaults are the members' initialisers.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/secure.h"
#include "records/common.h"
#include "records/items.h"
#include "records/json_strict.h"

namespace gorv::records::schema {

using common::SecureString;
using json::Ref;
using json::Type;

enum class Key : std::uint8_t {
  Required,   // missing fails; written always
  Default,    // missing takes the member's initial value; null refused; written always
  Optional,   // std::optional: missing or null is absent; written as null when absent
  OmitAbsent, // std::optional: missing or null is absent; left out when absent
  OmitEmpty,  // a list: missing is empty; null refused; left out when empty
};

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  Key kind;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, Key kind) {
  return {key, member, kind};
}

template <class R>
struct Schema;  // specialised per record

template <class E>
struct EnumTexts;  // specialised per enumeration: static constexpr std::array names

template <class T>
concept Record = requires { Schema<T>::fields; };

template <class T>
concept Enum = std::is_enum_v<T> && requires { EnumTexts<T>::names; };

// ---------------------------------------------------------------- reading context

// The key path of the value being read, kept on the stack and only turned
// into text when an error is reported.
struct Path {
  const Path* parent = nullptr;
  std::string_view key;
  std::size_t index = 0;
  bool is_index = false;
};

inline void append_path(std::string& out, const Path* p) {
  if (p == nullptr) return;
  append_path(out, p->parent);
  if (p->is_index) {
    out += '[';
    out += std::to_string(p->index);
    out += ']';
  } else {
    if (p->parent != nullptr) out += '.';
    out += p->key;
  }
}

// " at `a.b[0]`", or "" at the root.
inline std::string at_path(const Path* p) {
  if (p == nullptr) return {};
  std::string s = " at `";
  append_path(s, p);
  s += '`';
  return s;
}
// " in `a.b[0]`", or "" at the root.
inline std::string in_path(const Path* p) {
  if (p == nullptr) return {};
  std::string s = " in `";
  append_path(s, p);
  s += '`';
  return s;
}

inline std::string_view found_text(Ref v) {
  switch (v.type()) {
    case Type::Null: return "null";
    case Type::Boolean: return "a boolean";
    case Type::Number: return v.integral() ? "an integer" : "a number with a fraction or exponent";
    case Type::String: return "a string";
    case Type::Array: return "an array";
    case Type::Object: return "an object";
  }
  return "a value";
}

struct Ctx {
  std::string error;

  bool type_error(const Path* p, Ref v, std::string_view expected) {
    error = "invalid type" + at_path(p) + ": expected " + std::string(expected) + ", found " +
            std::string(found_text(v)) + v.where();
    return false;
  }
  bool value_error(const Path* p, Ref v, std::string_view expected, std::string_view found) {
    error = "invalid value" + at_path(p) + ": expected " + std::string(expected) + ", found " +
            std::string(found) + v.where();
    return false;
  }
  bool missing(const Path* p, Ref obj, std::string_view key) {
    error = "missing field `" + std::string(key) + "`" + in_path(p) + obj.where();
    return false;
  }
  bool duplicate(const Path* p, Ref v, std::string_view key) {
    error = "duplicate field `" + std::string(key) + "`" + in_path(p) + v.where();
    return false;
  }
  template <std::size_t N>
  bool unknown_variant(const Path* p, Ref v, const std::array<std::string_view, N>& names) {
    error = "unknown variant `" + std::string(v.str()) + "`" + at_path(p) + ", expected one of ";
    for (std::size_t i = 0; i < N; ++i) {
      if (i > 0) error += ", ";
      error += '`';
      error += names[i];
      error += '`';
    }
    error += v.where();
    return false;
  }
};

// ---------------------------------------------------------------- writing sink

// Where a record's JSON text goes. Stored bytes write a byte that is not
// UTF-8 as U+FFFD, so that writing them cannot fail; reply text refuses it,
// and `ok` turns false.
struct TextOut {
  SecureString& text;
  common::json::BadUtf8 bad = common::json::BadUtf8::Replace;
  bool ok = true;

  void put(char c) { text.push_back(c); }
  void raw(std::string_view s) { text.append(s.data(), s.size()); }
  void string(std::string_view s) {
    if (!common::json::append_string(text, s, bad)) ok = false;
  }
};

// ---------------------------------------------------------------- direct reading

// Stored payloads read straight from their bytes into the records, with no
// document tree in between: every item of a vault is read this way on
// unlock. It takes only the shape this system writes (declared keys, each
// once, the tag first, no free JSON values) and answers false on anything
// else, valid or not; the caller then reads the same bytes through the tree,
// which takes every valid input and words every fault. So whatever it
// accepts it must read exactly as the tree reader does.
struct Direct {
  common::json::Reader r;
  SecureString text;  // a string that needed decoding

  explicit Direct(std::string_view bytes) : r(bytes) {}

  // Steps to the next member of an object whose '{' is consumed: false at
  // its '}' (consumed, `done` set) and on anything unusual, a member name
  // that needs decoding among them.
  bool next_member(bool& first, std::string_view& name, bool& done) {
    r.skip_ws();
    if (r.eat('}')) {
      done = true;
      return false;
    }
    if (!first) {
      if (!r.eat(',')) return false;
      r.skip_ws();
    }
    first = false;
    if (!r.read_plain_string(name)) return false;
    r.skip_ws();
    return r.eat(':');
  }
};

// The string at the cursor, decoded.
template <class S>
bool direct_text(Direct& d, S& out) {
  std::string_view plain;
  if (d.r.read_plain_string(plain)) {
    out.assign(plain.data(), plain.size());
    return true;
  }
  if (d.r.peek() != '"') return false;
  d.text.clear();
  if (!d.r.read_string(d.text)) return false;
  out.assign(d.text.data(), d.text.size());
  return true;
}

// ---------------------------------------------------------------- codecs

template <class T>
struct Codec;
template <class T>
bool direct_value(Direct& d, T& out);
template <class R>
bool direct_record(Direct& d, R& out);

template <class T>
void write_record(const T& r, TextOut& out);
template <class T>
nlohmann::json record_to_json(const T& r);
template <class T>
bool read_record(Ref v, T& out, Ctx& c, const Path* p);

template <class S>
  requires std::same_as<S, std::string> || std::same_as<S, SecureString>
struct Codec<S> {
  static constexpr std::string_view expected = "a string";
  static bool read(Ref v, S& out, Ctx& c, const Path* p) {
    if (!v.is_string()) return c.type_error(p, v, expected);
    const auto t = v.str();
    out.assign(t.data(), t.size());
    return true;
  }
  static bool direct(Direct& d, S& out) { return direct_text(d, out); }
  static void write(const S& s, TextOut& out) { out.string({s.data(), s.size()}); }
  static nlohmann::json to_json(const S& s) { return std::string(s.data(), s.size()); }
};

// Reply rows that look into the unlocked index instead of copying from it
// hold texts and lists of texts as views; they are only ever written.
template <>
struct Codec<std::string_view> {
  static constexpr std::string_view expected = "a string";
  static void write(std::string_view s, TextOut& out) { out.string(s); }
  static nlohmann::json to_json(std::string_view s) { return std::string(s); }
};

template <>
struct Codec<std::span<const std::string>> {
  static constexpr std::string_view expected = "an array";
  static void write(std::span<const std::string> vs, TextOut& out) {
    out.put('[');
    for (std::size_t i = 0; i < vs.size(); ++i) {
      if (i != 0) out.put(',');
      out.string(vs[i]);
    }
    out.put(']');
  }
  static nlohmann::json to_json(std::span<const std::string> vs) {
    auto a = nlohmann::json::array();
    for (const auto& e : vs) a.push_back(e);
    return a;
  }
};

template <>
struct Codec<bool> {
  static constexpr std::string_view expected = "a boolean";
  static bool read(Ref v, bool& out, Ctx& c, const Path* p) {
    if (!v.is_boolean()) return c.type_error(p, v, expected);
    out = v.boolean();
    return true;
  }
  static bool direct(Direct& d, bool& out) {
    if (d.r.eat_word("true")) out = true;
    else if (d.r.eat_word("false")) out = false;
    else return false;
    return true;
  }
  static void write(bool b, TextOut& out) { out.raw(b ? "true" : "false"); }
  static nlohmann::json to_json(bool b) { return b; }
};

template <class I>
constexpr std::string_view integer_expected() {
  if constexpr (std::is_same_v<I, std::uint8_t>) return "an unsigned 8-bit integer";
  else if constexpr (std::is_same_v<I, std::uint16_t>) return "an unsigned 16-bit integer";
  else if constexpr (std::is_same_v<I, std::uint32_t>) return "an unsigned 32-bit integer";
  else if constexpr (std::is_same_v<I, std::uint64_t>) return "an unsigned 64-bit integer";
  else if constexpr (std::is_same_v<I, std::int64_t>) return "a signed 64-bit integer";
  else static_assert(sizeof(I) == 0, "no JSON width for this integer type");
}

template <class I>
  requires std::integral<I> && (!std::same_as<I, bool>)
struct Codec<I> {
  static constexpr std::string_view expected = integer_expected<I>();
  // An integral literal into `out`: "" when it fits, else what was found.
  static std::string_view convert(std::string_view t, I& out) {
    const char* b = t.data();
    const char* e = t.data() + t.size();
    if (t.front() == '-') {
      std::int64_t s = 0;
      auto r = std::from_chars(b, e, s);
      if (r.ec != std::errc() || r.ptr != e) {
        return std::is_signed_v<I> ? "an integer out of range" : "a negative integer";
      }
      if (s == 0) {  // "-0"
        out = 0;
        return {};
      }
      if constexpr (std::is_unsigned_v<I>) {
        return "a negative integer";
      } else {
        if (s < std::numeric_limits<I>::min()) return "an integer out of range";
        out = static_cast<I>(s);
        return {};
      }
    }
    std::uint64_t u = 0;
    auto r = std::from_chars(b, e, u);
    if (r.ec != std::errc() || r.ptr != e ||
        u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
      return "an integer out of range";
    }
    out = static_cast<I>(u);
    return {};
  }
  static bool read(Ref v, I& out, Ctx& c, const Path* p) {
    if (!v.is_number()) return c.type_error(p, v, expected);
    if (!v.integral()) return c.value_error(p, v, expected, "a number with a fraction or exponent");
    if (const auto found = convert(v.number_text(), out); !found.empty()) return c.value_error(p, v, expected, found);
    return true;
  }
  static bool direct(Direct& d, I& out) {
    const char c = d.r.peek();
    if (c != '-' && !common::json::is_digit(c)) return false;
    common::json::Number n;
    if (!d.r.read_number(n) || n.leading_zero || !n.integral) return false;
    return convert(n.text, out).empty();
  }
  static void write(I i, TextOut& out) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    out.raw({buf, static_cast<std::size_t>(r.ptr - buf)});
  }
  static nlohmann::json to_json(I i) { return i; }
};

template <>
struct Codec<double> {
  static constexpr std::string_view expected = "a number";
  static bool read(Ref v, double& out, Ctx& c, const Path* p) {
    if (!v.is_number()) return c.type_error(p, v, expected);
    const auto t = v.number_text();
    auto r = std::from_chars(t.data(), t.data() + t.size(), out);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) {
      return c.value_error(p, v, expected, "a number out of range");
    }
    return true;
  }
  static bool direct(Direct& d, double& out) {
    const char c = d.r.peek();
    if (c != '-' && !common::json::is_digit(c)) return false;
    common::json::Number n;
    if (!d.r.read_number(n) || n.leading_zero) return false;
    auto r = std::from_chars(n.text.data(), n.text.data() + n.text.size(), out);
    return r.ec == std::errc() && r.ptr == n.text.data() + n.text.size();
  }
  static void write(double d, TextOut& out) { json::append_number(out.text, d); }
  static nlohmann::json to_json(double d) { return d; }
};

// Any JSON value, kept as nlohmann holds it.
template <>
struct Codec<nlohmann::json> {
  static constexpr std::string_view expected = "a JSON value";
  static bool read(Ref v, nlohmann::json& out, Ctx& c, const Path* p) {
    if (!json::to_value(v, out)) return c.value_error(p, v, expected, "a number out of range");
    return true;
  }
  // Free values are left to the tree reader, which keeps nlohmann's view of them.
  static bool direct(Direct&, nlohmann::json&) { return false; }
  static void write(const nlohmann::json& j, TextOut& out) { json::append_value(out.text, j); }
  static nlohmann::json to_json(const nlohmann::json& j) { return j; }
};

template <Enum E>
struct Codec<E> {
  static constexpr std::string_view expected = "a string";
  static bool read(Ref v, E& out, Ctx& c, const Path* p) {
    if (!v.is_string()) return c.type_error(p, v, expected);
    const auto t = v.str();
    const auto& names = EnumTexts<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == t) {
        out = static_cast<E>(i);
        return true;
      }
    }
    return c.unknown_variant(p, v, names);
  }
  static bool direct(Direct& d, E& out) {
    std::string_view t;
    if (!d.r.read_plain_string(t)) return false;
    const auto& names = EnumTexts<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == t) {
        out = static_cast<E>(i);
        return true;
      }
    }
    return false;
  }
  static std::string_view text(E e) { return EnumTexts<E>::names[static_cast<std::size_t>(e)]; }
  static void write(E e, TextOut& out) {
    out.put('"');
    out.raw(text(e));
    out.put('"');
  }
  static nlohmann::json to_json(E e) { return std::string(text(e)); }
};

template <class T>
struct Codec<std::optional<T>> {
  static constexpr std::string_view expected = Codec<T>::expected;
  static bool read(Ref v, std::optional<T>& out, Ctx& c, const Path* p) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    T t{};
    if (!Codec<T>::read(v, t, c, p)) return false;
    out = std::move(t);
    return true;
  }
  static bool direct(Direct& d, std::optional<T>& out) {
    if (d.r.peek() == 'n') {
      if (!d.r.eat_word("null")) return false;
      out.reset();
      return true;
    }
    T t{};
    if (!Codec<T>::direct(d, t)) return false;
    out = std::move(t);
    return true;
  }
  static void write(const std::optional<T>& o, TextOut& out) {
    if (o) Codec<T>::write(*o, out);
    else
      out.raw("null");
  }
  static nlohmann::json to_json(const std::optional<T>& o) { return o ? Codec<T>::to_json(*o) : nlohmann::json(nullptr); }
};

template <class T>
struct Codec<std::vector<T>> {
  static constexpr std::string_view expected = "an array";
  static bool read(Ref v, std::vector<T>& out, Ctx& c, const Path* p) {
    if (!v.is_array()) return c.type_error(p, v, expected);
    out.clear();
    std::size_t i = 0;
    for (Ref e = v.first(); e.valid(); e = e.next(), ++i) {
      const Path ep{p, {}, i, true};
      T t{};
      if (!Codec<T>::read(e, t, c, &ep)) return false;
      out.push_back(std::move(t));
    }
    return true;
  }
  static bool direct(Direct& d, std::vector<T>& out) {
    if (d.r.peek() != '[') return false;
    out.clear();
    auto group = d.r.enter();
    for (;;) {
      const auto next = d.r.next_element(group);
      if (next != common::json::Reader::Next::Item) return next == common::json::Reader::Next::End;
      T t{};
      if (!direct_value(d, t)) return false;
      out.push_back(std::move(t));
    }
  }
  static void write(const std::vector<T>& vs, TextOut& out) {
    out.put('[');
    bool first = true;
    for (const auto& e : vs) {
      if (!first) out.put(',');
      first = false;
      Codec<T>::write(e, out);
    }
    out.put(']');
  }
  static nlohmann::json to_json(const std::vector<T>& vs) {
    auto a = nlohmann::json::array();
    for (const auto& e : vs) a.push_back(Codec<T>::to_json(e));
    return a;
  }
};

// A map from text to text: a repeated name keeps its later value.
template <>
struct Codec<std::map<std::string, std::string>> {
  using M = std::map<std::string, std::string>;
  static constexpr std::string_view expected = "an object of strings";
  static bool read(Ref v, M& out, Ctx& c, const Path* p) {
    if (!v.is_object()) return c.type_error(p, v, expected);
    out.clear();
    for (Ref e = v.first(); e.valid(); e = e.next()) {
      const Path ep{p, e.key(), 0, false};
      std::string s;
      if (!Codec<std::string>::read(e, s, c, &ep)) return false;
      out.insert_or_assign(std::string(e.key()), std::move(s));
    }
    return true;
  }
  static bool direct(Direct& d, M& out) {
    if (!d.r.eat('{')) return false;
    out.clear();
    bool first = true, done = false;
    std::string_view name;
    while (d.next_member(first, name, done)) {
      std::string s;
      d.r.skip_ws();
      if (!direct_text(d, s)) return false;
      out.insert_or_assign(std::string(name), std::move(s));
    }
    return done;
  }
  static void write(const M& m, TextOut& out) {
    out.put('{');
    bool first = true;
    for (const auto& [k, val] : m) {
      if (!first) out.put(',');
      first = false;
      out.string(k);
      out.put(':');
      out.string(val);
    }
    out.put('}');
  }
  static nlohmann::json to_json(const M& m) {
    auto o = nlohmann::json::object();
    for (const auto& [k, val] : m) o[k] = val;
    return o;
  }
};

template <Record R>
struct Codec<R> {
  static constexpr std::string_view expected = Schema<R>::expected;
  static bool read(Ref v, R& out, Ctx& c, const Path* p) { return read_record(v, out, c, p); }
  static bool direct(Direct& d, R& out) { return direct_record(d, out); }
  static void write(const R& r, TextOut& out) { write_record(r, out); }
  static nlohmann::json to_json(const R& r) { return record_to_json(r); }
};

// The tagged payload reads and writes itself (payload.cpp).
template <>
struct Codec<ItemPayload> {
  static constexpr std::string_view expected = "an item payload object";
  static bool read(Ref v, ItemPayload& out, Ctx& c, const Path* p);
  static bool direct(Direct& d, ItemPayload& out);
  static void write(const ItemPayload& item, TextOut& out) { item.append_bytes(out.text); }
  static nlohmann::json to_json(const ItemPayload& item) { return item.to_json_value(); }
};

// ---------------------------------------------------------------- the table walkers

template <class Tuple, class F>
constexpr void for_each_field(const Tuple& t, F&& f) {
  std::apply([&](const auto&... fs) { (f(fs), ...); }, t);
}

template <class Tuple, class F>
constexpr void for_each_field_indexed(const Tuple& t, F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) { (f(std::get<I>(t), I), ...); }
  (std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

template <class R, class M>
bool omitted(const Field<R, M>& f, const R& r) {
  if (f.kind == Key::OmitAbsent) {
    if constexpr (requires { (r.*f.member).has_value(); }) return !(r.*f.member).has_value();
  }
  if (f.kind == Key::OmitEmpty) {
    if constexpr (requires { (r.*f.member).empty(); }) return (r.*f.member).empty();
  }
  return false;
}

template <class R, class M>
void write_member(const Field<R, M>& f, const R& r, TextOut& out, bool& first) {
  if (omitted(f, r)) return;
  if (!first) out.put(',');
  first = false;
  out.put('"');
  out.raw(f.key);  // declared keys are plain ASCII
  out.raw("\":");
  Codec<M>::write(r.*f.member, out);
}

// Writes the record's members without the braces; `first` tells whether a
// comma is due before the first of them.
template <class R>
void write_members(const R& r, TextOut& out, bool first) {
  for_each_field(Schema<R>::fields, [&](const auto& f) { write_member(f, r, out, first); });
}
template <class R>
void write_members(const R& r, SecureString& out, bool first) {
  TextOut sink{out};
  write_members(r, sink, first);
}

template <class R>
void write_record(const R& r, TextOut& out) {
  out.put('{');
  write_members(r, out, true);
  out.put('}');
}
template <class R>
void write_record(const R& r, SecureString& out) {
  TextOut sink{out};
  write_record(r, sink);
}

// The indices of a record's fields in the byte order of their keys.
template <class R>
constexpr auto sorted_field_order() {
  constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(Schema<R>::fields)>>;
  std::array<std::string_view, n> keys{};
  for_each_field_indexed(Schema<R>::fields, [&](const auto& f, std::size_t i) { keys[i] = f.key; });
  std::array<std::size_t, n> order{};
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  return order;
}

template <class M>
constexpr bool holds_record = Record<M>;
template <class M>
constexpr bool holds_record<std::optional<M>> = holds_record<M>;
template <class M>
constexpr bool holds_record<std::vector<M>> = holds_record<M>;

// `,"key":` of a record's field I, in one piece.
template <class R, std::size_t I>
constexpr auto key_prefix() {
  constexpr std::string_view key = std::get<I>(Schema<R>::fields).key;
  std::array<char, key.size() + 4> text{};
  text[0] = ',';
  text[1] = '"';
  for (std::size_t i = 0; i < key.size(); ++i) text[2 + i] = key[i];
  text[key.size() + 2] = '"';
  text[key.size() + 3] = ':';
  return text;
}
template <class R, std::size_t I>
inline constexpr auto kKeyPrefix = key_prefix<R, I>();

// The record as an element of a reply: keys in byte order, as reply trees
// sort theirs, so that a listing can be written straight into reply text
// with what the record's table says. Its members hold no records, whose
// keys would keep their declared order.
template <class R>
void write_sorted(const R& r, TextOut& out) {
  static constexpr auto order = sorted_field_order<R>();
  out.put('{');
  bool first = true;
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    (
        [&] {
          constexpr std::size_t i = order[K];
          const auto& f = std::get<i>(Schema<R>::fields);
          using M = std::remove_cvref_t<decltype(r.*f.member)>;
          static_assert(!holds_record<M>, "nested records keep their declared key order");
          if (omitted(f, r)) return;
          const auto& prefix = kKeyPrefix<R, i>;
          out.raw(first ? std::string_view(prefix.data() + 1, prefix.size() - 1)
                        : std::string_view(prefix.data(), prefix.size()));
          first = false;
          Codec<M>::write(r.*f.member, out);
        }(),
        ...);
  }
  (std::make_index_sequence<order.size()>{});
  out.put('}');
}

template <class R>
void members_to_json(const R& r, nlohmann::json& o) {
  for_each_field(Schema<R>::fields, [&](const auto& f) {
    if (omitted(f, r)) return;
    using M = std::remove_cvref_t<decltype(r.*f.member)>;
    o[std::string(f.key)] = Codec<M>::to_json(r.*f.member);
  });
}

template <class R>
nlohmann::json record_to_json(const R& r) {
  auto o = nlohmann::json::object();
  members_to_json(r, o);
  return o;
}

// Reads the members of object `v` into `out`. Keys the record does not
// declare ("kind" among them) are skipped, repeats and all.
template <class R>
bool read_members(Ref v, R& out, Ctx& c, const Path* p) {
  constexpr auto& fields = Schema<R>::fields;
  constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  static_assert(n <= 64);
  std::uint64_t seen = 0;
  for (Ref m = v.first(); m.valid(); m = m.next()) {
    const std::string_view key = m.key();
    bool ok = true;
    bool matched = false;
    for_each_field_indexed(fields, [&](const auto& f, std::size_t i) {
      if (matched || f.key != key) return;
      matched = true;
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (seen & bit) {
        ok = c.duplicate(p, m, key);
        return;
      }
      seen |= bit;
      const Path mp{p, f.key, 0, false};
      using M = std::remove_cvref_t<decltype(out.*f.member)>;
      ok = Codec<M>::read(m, out.*f.member, c, &mp);
    });
    if (!ok) return false;
  }
  bool ok = true;
  for_each_field_indexed(fields, [&](const auto& f, std::size_t i) {
    if (ok && f.kind == Key::Required && !(seen & (std::uint64_t{1} << i))) ok = c.missing(p, v, f.key);
  });
  return ok;
}

template <class R>
bool read_record(Ref v, R& out, Ctx& c, const Path* p) {
  if (!v.is_object()) return c.type_error(p, v, Schema<R>::expected);
  return read_members(v, out, c, p);
}

template <class T>
bool direct_value(Direct& d, T& out) {
  d.r.skip_ws();
  return Codec<T>::direct(d, out);
}

// A record's fields by position, for matching member names at run time.
template <class R>
struct DirectFields {
  using Fn = bool (*)(Direct&, R&);
  static constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(Schema<R>::fields)>>;
  static_assert(n <= 64);

  template <std::size_t I>
  static bool read_field(Direct& d, R& r) {
    constexpr auto& f = std::get<I>(Schema<R>::fields);
    return direct_value(d, r.*f.member);
  }

  static constexpr std::array<std::string_view, n> keys = [] {
    std::array<std::string_view, n> k{};
    for_each_field_indexed(Schema<R>::fields, [&](const auto& f, std::size_t i) { k[i] = f.key; });
    return k;
  }();
  static constexpr std::array<Fn, n> readers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Fn, n>{&read_field<I>...};
  }(std::make_index_sequence<n>{});
  static constexpr std::uint64_t required = [] {
    std::uint64_t bits = 0;
    for_each_field_indexed(Schema<R>::fields, [&](const auto& f, std::size_t i) {
      if (f.kind == Key::Required) bits |= std::uint64_t{1} << i;
    });
    return bits;
  }();
};

// The members of an object whose '{' is consumed, up to and with its '}';
// `first` tells whether none came before. Members come in declared order
// when this system wrote them, so the field after the last one is tried
// first.
template <class R>
bool direct_members(Direct& d, bool first, R& out) {
  using F = DirectFields<R>;
  std::uint64_t seen = 0;
  std::size_t hint = 0;
  bool done = false;
  std::string_view name;
  for (;;) {
    if (!d.next_member(first, name, done)) return done && (seen & F::required) == F::required;
    std::size_t i = hint < F::n && F::keys[hint] == name ? hint : F::n;
    for (std::size_t k = 0; i == F::n && k < F::n; ++k) {
      if (F::keys[k] == name) i = k;
    }
    if (i == F::n) return false;  // a key the record does not declare
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (seen & bit) return false;
    seen |= bit;
    if (!F::readers[i](d, out)) return false;
    hint = i + 1;
  }
}

template <class R>
bool direct_record(Direct& d, R& out) {
  if (!d.r.eat('{')) return false;
  return direct_members(d, true, out);
}

// The whole of `bytes` as one R, or false (see Direct).
template <class R>
bool read_direct(std::string_view bytes, R& out) {
  if (bytes.size() >= Ref::kNone) return false;
  Direct d(bytes);
  if (!direct_value(d, out)) return false;
  d.r.skip_ws();
  return d.r.at_end();
}

// Reading entry points over the two sources.
template <class R>
ReadResult<R> read_value(const nlohmann::json& value) {
  auto doc = json::Document::from_value(value);
  if (!doc) return std::unexpected(std::move(doc.error()));
  Ctx c;
  ReadResult<R> r(std::in_place);
  if (!Codec<R>::read(doc->root(), *r, c, nullptr)) return std::unexpected(std::move(c.error));
  return r;
}

template <class R>
ReadResult<R> read_bytes(std::string_view bytes) {
  auto doc = json::Document::parse(bytes);
  if (!doc) return std::unexpected(std::move(doc.error()));
  Ctx c;
  ReadResult<R> r(std::in_place);
  if (!Codec<R>::read(doc->root(), *r, c, nullptr)) return std::unexpected(std::move(c.error));
  return r;
}

// Applies `f` to every text member, down through lists, optionals and nested
// records (for wiping).
template <class T, class F>
void for_each_text(T& v, F& f);

template <class R, class F>
  requires Record<R>
void for_each_text_record(R& r, F& f) {
  for_each_field(Schema<R>::fields, [&](const auto& fd) { for_each_text(r.*fd.member, f); });
}

template <class T, class F>
void for_each_text(T& v, F& f) {
  if constexpr (std::is_same_v<T, std::string>) {
    f(v);
  } else if constexpr (std::is_same_v<T, nlohmann::json> || std::is_same_v<T, SecureString>) {
    // Policy values hold no secret; wiping strings wipe themselves.
  } else if constexpr (Record<T>) {
    for_each_text_record(v, f);
  } else if constexpr (requires { v.has_value(); *v; }) {
    if (v) for_each_text(*v, f);
  } else if constexpr (requires { v.begin(); typename T::value_type; }) {
    if constexpr (requires { typename T::mapped_type; }) {
      for (auto& kv : v) for_each_text(kv.second, f);
    } else {
      for (auto& e : v) for_each_text(e, f);
    }
  }
}

}  // namespace gorv::records::schema
