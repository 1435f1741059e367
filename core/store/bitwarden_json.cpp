// A strict, typed reader for Bitwarden JSON exports. It reads the text
// straight into the export records instead of going through a generic value
// tree, so it can refuse a repeated declared key, a null where none is
// allowed and integers of the wrong width, and so that its fault descriptions
// name a key path and a position but never the text it read: a decrypted
// export is made of passwords.
#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <utility>

#include "common/text.h"
#include "store/bitwarden_format.h"

namespace gorv::store::bitwarden {
namespace {

// Deeper nesting than this is refused instead of recursing without bound.
constexpr int kMaxDepth = 128;

// Thrown by Reader::fault and turned into text by describe. The offset counts bytes from the start
// of the source; line and column are worked out only when a fault is reported.
struct ReadFault {
  std::size_t offset;
  std::string what;
};

// What the first characters of a value say it is; true and false share Bool. A number is judged by
// its first character alone, so it may still prove malformed when it is scanned.
enum class Found { Null, Bool, Number, String, Array, Object };

std::string_view found_name(Found f) {
  switch (f) {
    case Found::Null: return "null";
    case Found::Bool: return "a boolean";
    case Found::Number: return "a number";
    case Found::String: return "a string";
    case Found::Array: return "an array";
    case Found::Object: return "an object";
  }
  return "a value";
}

// One step of the key path: a member name or a list index.
struct PathStep {
  std::string_view key;  // points at a declared key name (static storage)
  std::size_t index = 0;
  bool is_index = false;
};

// A recursive-descent parser with one cursor, pos_. read_file drives it: a typed reader checks the
// kind of value at the cursor, then hands read_object a key table and a callback that stores a
// member by its index in that table. Readers start with pos_ on the first character of their value
// and leave it just after the last; the stepping loops skip the white space between. A fault at
// any depth is an exception that ends the whole read, so no partial export is returned.
class Reader {
 public:
  explicit Reader(std::string_view src) : src_(src) {}

  BwExportFile read_file() {
    skip_ws();
    BwExportFile f;
    if (peek_found() != Found::Object) type_fault("an object");
    // Case numbers are positions in kFileKeys, so table and switch must change together. No member
    // is required here; an absent one keeps the default of its field.
    read_object(kFileKeys, 0, [&](int idx) {
      switch (idx) {
        case 0: f.encrypted = read_bool(); break;
        case 1: f.password_protected = read_bool(); break;
        case 2: f.salt = read_opt_string(); break;
        case 3: f.kdf_type = read_opt_uint<std::uint32_t>(); break;
        case 4: f.kdf_iterations = read_opt_uint<std::uint32_t>(); break;
        case 5: f.kdf_memory = read_opt_uint<std::uint32_t>(); break;
        case 6: f.kdf_parallelism = read_opt_uint<std::uint32_t>(); break;
        case 7: f.enc_key_validation = read_opt_string(); break;
        case 8: f.data = read_opt_string(); break;
        case 9: read_array([&] { f.folders.push_back(read_folder()); }); break;
        case 10: read_array([&] { f.items.push_back(read_item()); }); break;
      }
    });
    skip_ws();
    if (pos_ != src_.size()) fault(pos_, "trailing characters after the top-level object");
    return f;
  }

  std::string describe(const ReadFault& fault_info) const {
    std::size_t line = 1, col = 1;
    const std::size_t end = std::min(fault_info.offset, src_.size());
    // Line and column both count from 1. Bytes of the form 10xxxxxx continue a UTF-8 character and
    // do not move the column: after a one-byte and a two-byte character, offset 3 is column 3.
    for (std::size_t i = 0; i < end; ++i) {
      const auto c = static_cast<unsigned char>(src_[i]);
      if (c == '\n') {
        ++line;
        col = 1;
      } else if ((c & 0xC0) != 0x80) {
        ++col;
      }
    }
    std::string out;
    if (!fault_path_.empty()) {
      out += fault_path_;
      out += ": ";
    }
    out += fault_info.what;
    out += " at line " + std::to_string(line) + " column " + std::to_string(col);
    return out;
  }

 private:
  static constexpr std::array<std::string_view, 11> kFileKeys = {
      "encrypted", "passwordProtected", "salt", "kdfType", "kdfIterations", "kdfMemory",
      "kdfParallelism", "encKeyValidation_DO_NOT_EDIT", "data", "folders", "items"};
  static constexpr std::array<std::string_view, 2> kFolderKeys = {"id", "name"};
  static constexpr std::array<std::string_view, 10> kItemKeys = {
      "type", "name", "notes", "folderId", "favorite", "fields", "login", "card", "identity", "sshKey"};
  static constexpr std::array<std::string_view, 3> kFieldKeys = {"name", "value", "type"};
  static constexpr std::array<std::string_view, 4> kLoginKeys = {"uris", "username", "password", "totp"};
  static constexpr std::array<std::string_view, 2> kUriKeys = {"uri", "match"};
  static constexpr std::array<std::string_view, 2> kSshKeys = {"privateKey", "publicKey"};

  BwFolder read_folder() {
    BwFolder folder;
    expect_kind(Found::Object, "an object");
    // 0b11 sets the bits of indices 0 and 1, so a folder needs both id and name, and read_string
    // refuses a null for either.
    read_object(kFolderKeys, 0b11, [&](int idx) {
      if (idx == 0) folder.id = read_string();
      else folder.name = read_string();
    });
    return folder;
  }

  BwItem read_item() {
    BwItem item;
    expect_kind(Found::Object, "an object");
    read_object(kItemKeys, 0b1, [&](int idx) {
      switch (idx) {
        case 0: item.type = read_uint<std::uint8_t>(); break;
        case 1: item.name = read_opt_string(); break;
        case 2: item.notes = read_opt_string(); break;
        case 3: item.folder_id = read_opt_string(); break;
        case 4: item.favorite = read_bool(); break;
        case 5: read_array([&] { item.fields.push_back(read_field()); }); break;
        case 6:
          // A null leaves login at its default; anything else that is not an object then faults in
          // read_login. The sshKey case works the same way.
          if (!take_null()) item.login = read_login();
          break;
        case 7: item.card = read_loose_object(); break;
        case 8: item.identity = read_loose_object(); break;
        case 9:
          if (!take_null()) item.ssh_key = read_ssh_key();
          break;
      }
    });
    return item;
  }

  BwField read_field() {
    BwField field;
    expect_kind(Found::Object, "an object");
    read_object(kFieldKeys, 0, [&](int idx) {
      switch (idx) {
        case 0: field.name = read_opt_string(); break;
        case 1: field.value = read_opt_string(); break;
        case 2: field.type = read_uint<std::uint8_t>(); break;
      }
    });
    return field;
  }

  BwLogin read_login() {
    BwLogin login;
    expect_kind(Found::Object, "an object or null");
    read_object(kLoginKeys, 0, [&](int idx) {
      switch (idx) {
        case 0: read_array([&] { login.uris.push_back(read_uri()); }); break;
        case 1: login.username = read_opt_string(); break;
        case 2: login.password = read_opt_string(); break;
        case 3: login.totp = read_opt_string(); break;
      }
    });
    return login;
  }

  BwUri read_uri() {
    BwUri uri;
    expect_kind(Found::Object, "an object");
    read_object(kUriKeys, 0, [&](int idx) {
      if (idx == 0) uri.uri = read_opt_string();
      else uri.match = read_opt_uint<std::uint8_t>();
    });
    return uri;
  }

  BwSshKey read_ssh_key() {
    BwSshKey key;
    expect_kind(Found::Object, "an object or null");
    read_object(kSshKeys, 0, [&](int idx) {
      if (idx == 0) key.private_key = read_opt_string();
      else key.public_key = read_opt_string();
    });
    return key;
  }

  // Any JSON value; only an object's string members are kept.
  std::optional<BwLooseObject> read_loose_object() {
    // A value of another kind is still checked for syntax before it is dropped.
    if (peek_found() != Found::Object) {
      skip_value(0);
      return std::nullopt;
    }
    BwLooseObject obj;
    each_member([&](const std::string& key, std::size_t) {
      // A repeated key is no fault here: the last one decides. In {"a":"x","a":1} the number
      // erases the earlier string, so nothing is kept for a.
      if (peek_found() == Found::String) {
        obj.strings[key] = read_raw_string();
      } else {
        obj.strings.erase(key);
        skip_value(1);
      }
    });
    return obj;
  }

  // --- structure ---

  // Steps through an object (pos_ at its '{'), calling on_member(key, key_at)
  // with pos_ at each member's value; leaves pos_ after the '}'.
  template <class F>
  void each_member(F&& on_member) {
    ++pos_;  // '{'
    skip_ws();
    if (peek() == '}') {
      ++pos_;
      return;
    }
    for (;;) {
      skip_ws();
      // This also refuses a trailing comma: after {"a":1, the loop comes back here and finds }
      // instead of a quote.
      if (peek() != '"') fault(pos_, "expected a member name");
      const std::size_t key_at = pos_;
      const std::string key = read_raw_string();
      skip_ws();
      expect_char(':');
      skip_ws();
      on_member(key, key_at);
      skip_ws();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == '}') {
        ++pos_;
        return;
      }
      fault(pos_, "expected `,` or `}`");
    }
  }

  // Steps through an array (pos_ at its '['), calling on_element() with pos_
  // at each element; leaves pos_ after the ']'.
  template <class F>
  void each_element(F&& on_element) {
    ++pos_;  // '['
    skip_ws();
    if (peek() == ']') {
      ++pos_;
      return;
    }
    for (;;) {
      skip_ws();
      on_element();
      skip_ws();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == ']') {
        ++pos_;
        return;
      }
      fault(pos_, "expected `,` or `]`");
    }
  }

  // Maps a key to its index in keys, with one bit per index in seen and required. A declared key
  // may occur once; an undeclared one is checked and skipped, and may repeat.
  template <std::size_t N, class F>
  void read_object(const std::array<std::string_view, N>& keys, std::uint32_t required, F&& on_member) {
    static_assert(N <= 32);
    std::uint32_t seen = 0;
    each_member([&](const std::string& key, std::size_t key_at) {
      int idx = -1;
      for (std::size_t k = 0; k < N; ++k) {
        if (keys[k] == key) {
          idx = static_cast<int>(k);
          break;
        }
      }
      if (idx < 0) {
        // The path length stands for the nesting already entered, so the depth count carries on
        // from there: an undeclared member of items[0] has two steps above it and starts at 3.
        skip_value(static_cast<int>(path_.size()) + 1);
        return;
      }
      // Tested before the step is pushed, so the path names the enclosing object while the offset
      // points at the repeated key.
      if (seen & (1u << idx)) fault(key_at, "duplicate field `" + std::string(keys[idx]) + "`");
      seen |= 1u << idx;
      // The step views the declared name in the static table, so a path cannot carry text from the
      // export.
      path_.push_back({keys[idx], 0, false});
      on_member(idx);
      path_.pop_back();
    });
    // A bit left in missing is a required key that never came. The one with the lowest index is
    // reported, because fault does not return.
    const std::uint32_t missing = required & ~seen;
    if (missing != 0) {
      // Reported at the object's closing brace.
      for (std::size_t k = 0; k < N; ++k) {
        if (missing & (1u << k)) fault(pos_ - 1, "missing field `" + std::string(keys[k]) + "`");
      }
    }
  }

  template <class F>
  void read_array(F&& on_element) {
    expect_kind(Found::Array, "an array");
    std::size_t index = 0;
    each_element([&] {
      path_.push_back({{}, index, true});
      on_element();
      path_.pop_back();
      ++index;
    });
  }

  // --- scalars ---

  bool read_bool() {
    // compare clips the range at the end of the source, so a word cut short fails to match instead
    // of being read past the end.
    if (src_.compare(pos_, 4, "true") == 0) {
      pos_ += 4;
      return true;
    }
    if (src_.compare(pos_, 5, "false") == 0) {
      pos_ += 5;
      return false;
    }
    type_fault("a boolean");
  }

  std::string read_string() {
    expect_kind(Found::String, "a string");
    return read_raw_string();
  }

  std::optional<std::string> read_opt_string() {
    if (take_null()) return std::nullopt;
    expect_kind(Found::String, "a string or null");
    return read_raw_string();
  }

  template <class U>
  std::optional<U> read_opt_uint() {
    if (take_null()) return std::nullopt;
    return read_uint<U>(true);
  }

  // The checks run in order: kind, integer form, sign, range. 1.0 and 1e2 are refused although
  // their values are whole, -0 is accepted as 0, and for an 8-bit U 255 passes while 256 faults.
  template <class U>
  U read_uint(bool nullable = false) {
    const std::string expected = std::string("an unsigned ") + std::to_string(sizeof(U) * 8) +
                                 "-bit integer" + (nullable ? " or null" : "");
    const std::size_t at = pos_;
    if (peek_found() != Found::Number) type_fault(expected);
    const auto [negative, is_integer, digits] = scan_number();
    if (!is_integer) fault(at, "invalid type: a fractional number, expected " + expected);
    const bool zero = digits.find_first_not_of('0') == std::string_view::npos;
    if (negative && !zero) fault(at, "invalid value: a negative number, expected " + expected);
    std::uint64_t v = 0;
    // digits has no sign and at least one digit, so from_chars can only fail by overflowing 64
    // bits; the second test narrows the value to U. The inner cast is needed because a small U is
    // promoted to int before ~ is applied.
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (r.ec != std::errc{} || v > static_cast<std::uint64_t>(static_cast<U>(~U{0}))) {
      fault(at, "number out of range for " + expected);
    }
    return static_cast<U>(v);
  }

  // Moves pos_ only on a match. What follows the word is not checked here: in nullx the x is
  // refused by the loop around the value.
  bool take_null() {
    if (src_.compare(pos_, 4, "null") == 0) {
      pos_ += 4;
      return true;
    }
    return false;
  }

  struct NumberScan {
    bool negative;
    bool is_integer;
    std::string_view int_digits;
  };

  // JSON number grammar; leaves pos_ after the number.
  NumberScan scan_number() {
    const std::size_t start = pos_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      ++pos_;
    }
    const std::size_t int_start = pos_;
    // A leading zero stands alone: 01 ends after the 0, and the 1 is then refused by the
    // surrounding loop, which expects a comma or a closing bracket.
    if (peek() == '0') {
      ++pos_;
    } else if (is_digit(peek()) && peek() != '0') {
      while (is_digit(peek())) ++pos_;
    } else {
      fault(start, "invalid number");
    }
    const std::string_view int_digits = src_.substr(int_start, pos_ - int_start);
    bool is_integer = true;
    if (peek() == '.') {
      is_integer = false;
      ++pos_;
      if (!is_digit(peek())) fault(start, "invalid number");
      while (is_digit(peek())) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      is_integer = false;
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!is_digit(peek())) fault(start, "invalid number");
      while (is_digit(peek())) ++pos_;
    }
    return {negative, is_integer, int_digits};
  }

  // Reads a string token (pos_ at the opening quote) into its decoded text.
  std::string read_raw_string() {
    const std::size_t start = pos_;
    ++pos_;
    std::string out;
    for (;;) {
      if (pos_ >= src_.size()) fault(start, "unterminated string");
      const auto c = static_cast<unsigned char>(src_[pos_]);
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c < 0x20) fault(pos_, "control character in a string");
      if (c == '\\') {
        read_escape(out);
        continue;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      std::size_t i = pos_;
      char32_t cp = 0;
      if (!common::decode_utf8(src_, i, cp)) fault(pos_, "invalid UTF-8 in a string");
      out.append(src_.substr(pos_, i - pos_));
      pos_ = i;
    }
  }

  void read_escape(std::string& out) {
    // Faults in an escape point at its backslash; for a surrogate pair, that is the backslash of
    // the first half.
    const std::size_t at = pos_;
    ++pos_;  // backslash
    if (pos_ >= src_.size()) fault(at, "unterminated string");
    const char e = src_[pos_++];
    switch (e) {
      case '"': out.push_back('"'); return;
      case '\\': out.push_back('\\'); return;
      case '/': out.push_back('/'); return;
      case 'b': out.push_back('\b'); return;
      case 'f': out.push_back('\f'); return;
      case 'n': out.push_back('\n'); return;
      case 'r': out.push_back('\r'); return;
      case 't': out.push_back('\t'); return;
      case 'u': break;
      default: fault(at, "invalid escape in a string");
    }
    char32_t cp = read_hex4(at);
    // A character above U+FFFF comes as two escapes, a high half and a low half, each giving ten
    // bits: D83D and DE00 make 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A half on its own has no
    // UTF-8 form and is refused.
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (src_.compare(pos_, 2, "\\u") != 0) fault(at, "unpaired surrogate in a string");
      pos_ += 2;
      const char32_t lo = read_hex4(at);
      if (lo < 0xDC00 || lo > 0xDFFF) fault(at, "unpaired surrogate in a string");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      fault(at, "unpaired surrogate in a string");
    }
    common::append_utf8(out, cp);
  }

  char32_t read_hex4(std::size_t escape_at) {
    if (pos_ + 4 > src_.size()) fault(escape_at, "invalid \\u escape in a string");
    char32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = src_[pos_++];
      v <<= 4;
      if (h >= '0' && h <= '9') v |= static_cast<char32_t>(h - '0');
      else if (h >= 'a' && h <= 'f') v |= static_cast<char32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') v |= static_cast<char32_t>(h - 'A' + 10);
      else fault(escape_at, "invalid \\u escape in a string");
    }
    return v;
  }

  // Checks and steps over any JSON value.
  void skip_value(int depth) {
    // Skipped values can nest freely, unlike the declared structure, so this is where recursion is
    // bounded. Depth 128 is still read; 129 faults.
    if (depth > kMaxDepth) fault(pos_, "nesting too deep");
    // Skipped content goes through the same scanners as kept content, so a bad escape in an
    // ignored member still fails the whole read.
    switch (peek_found()) {
      case Found::Null: pos_ += 4; return;
      case Found::Bool: read_bool(); return;
      case Found::Number: scan_number(); return;
      case Found::String: read_raw_string(); return;
      case Found::Array: each_element([&] { skip_value(depth + 1); }); return;
      case Found::Object: each_member([&](const std::string&, std::size_t) { skip_value(depth + 1); }); return;
    }
  }

  // The kind of the value starting at pos_, or a syntax fault when none does.
  Found peek_found() {
    if (pos_ >= src_.size()) fault(pos_, "unexpected end of input");
    switch (src_[pos_]) {
      case '{': return Found::Object;
      case '[': return Found::Array;
      case '"': return Found::String;
      case 't':
        if (src_.compare(pos_, 4, "true") == 0) return Found::Bool;
        break;
      case 'f':
        if (src_.compare(pos_, 5, "false") == 0) return Found::Bool;
        break;
      case 'n':
        if (src_.compare(pos_, 4, "null") == 0) return Found::Null;
        break;
      default:
        if (src_[pos_] == '-' || is_digit(src_[pos_])) return Found::Number;
        break;
    }
    fault(pos_, "expected a JSON value");
  }

  void expect_kind(Found want, std::string_view expected) {
    if (peek_found() != want) type_fault(expected);
  }

  [[noreturn]] void type_fault(std::string_view expected) {
    // peek_found may fault by itself, so text that is no JSON value at all is reported as a syntax
    // fault and not as a wrong type.
    const Found got = peek_found();
    fault(pos_, "invalid type: " + std::string(found_name(got)) + ", expected " + std::string(expected));
  }

  void expect_char(char c) {
    if (peek() != c) fault(pos_, std::string("expected `") + c + "`");
    ++pos_;
  }

  [[noreturn]] void fault(std::size_t offset, std::string what) {
    // The exception carries only offset and message, so the path is saved for describe. After the
    // throw the pops in read_object and read_array do not run and path_ keeps its steps, so a
    // Reader must not be used for a second read.
    fault_path_ = path_text();
    throw ReadFault{offset, std::move(what)};
  }

  std::string path_text() const {
    std::string out;
    // Builds forms such as items[2].login.uris[0].uri: a name gets a dot in front unless it comes
    // first, an index never does.
    for (const auto& step : path_) {
      if (step.is_index) {
        out += '[' + std::to_string(step.index) + ']';
      } else {
        if (!out.empty()) out += '.';
        out += step.key;
      }
    }
    return out;
  }

  // Gives NUL at the end of the source, which matches no character the grammar looks for, so
  // callers need no end test of their own.
  char peek() const { return pos_ < src_.size() ? src_[pos_] : '\0'; }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  void skip_ws() {
    while (pos_ < src_.size()) {
      const char c = src_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  // A view, not a copy: the text must outlive the Reader, and describe reads it again after a
  // fault.
  std::string_view src_;
  // Byte offset of the next unread character. It never passes src_.size(), which the compare and
  // substr calls rely on.
  std::size_t pos_ = 0;
  std::vector<PathStep> path_;
  std::string fault_path_;
};

}  // namespace

BwResult<BwExportFile> read_bw_export(std::string_view text) {
  // Declared outside the try so that the handler can still ask it for path and position. Only
  // ReadFault is caught; other exceptions, such as a failed allocation, pass on to the caller.
  Reader reader(text);
  try {
    return reader.read_file();
  } catch (const ReadFault& f) {
    return std::unexpected(reader.describe(f));
  }
}

}  // namespace gorv::store::bitwarden
