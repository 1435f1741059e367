// A strict, typed reader for Bitwarden JSON exports. It reads the text
// straight into the export records instead of going through a generic value
// tree, so it can refuse a repeated declared key, a null where none is
// allowed and integers of the wrong width, and so that its fault descriptions
// name a key path and a position but never the text it read: a decrypted
// export is made of passwords.
#include <array>
#include <charconv>
#include <string>
#include <utility>

#include "common/json.h"
#include "import/bitwarden/format.h"

namespace gorv::import::bitwarden {
namespace {

// Deeper nesting than this is refused instead of recursing without bound.
constexpr int kMaxDepth = 128;

// Thrown by Reader::fault and turned into a message by read_bw_export. The offset counts from the
// start of the text; describe() works out line and column from it, so they cost nothing until a
// read fails.
struct ReadFault {
  std::size_t offset;
  std::string what;
};

using common::json::FaultKind;
using Found = common::json::Type;

std::string_view found_name(Found f) {
  switch (f) {
    case Found::Null: return "null";
    case Found::Boolean: return "a boolean";
    case Found::Number: return "a number";
    case Found::String: return "a string";
    case Found::Array: return "an array";
    case Found::Object: return "an object";
  }
  return "a value";
}

// This reader's wording of the shared reader's faults.
std::string_view fault_text(FaultKind kind) {
  switch (kind) {
    case FaultKind::UnexpectedEnd:
      return "unexpected end of input";
    case FaultKind::ExpectedValue:
    case FaultKind::InvalidLiteral:
      return "expected a JSON value";
    case FaultKind::InvalidNumber:
      return "invalid number";
    case FaultKind::UnterminatedString:
    case FaultKind::EndInEscape:
      return "unterminated string";
    case FaultKind::ControlCharacter:
      return "control character in a string";
    case FaultKind::InvalidUtf8:
      return "invalid UTF-8 in a string";
    case FaultKind::InvalidEscape:
      return "invalid escape in a string";
    case FaultKind::InvalidHexEscape:
    case FaultKind::InvalidLowSurrogateHex:
      return "invalid \\u escape in a string";
    case FaultKind::UnpairedSurrogate:
      return "unpaired surrogate in a string";
    case FaultKind::ExpectedMemberName:
      return "expected a member name";
    case FaultKind::ExpectedColon:
      return "expected `:`";
    case FaultKind::ExpectedCommaOrBrace:
      return "expected `,` or `}`";
    case FaultKind::ExpectedCommaOrBracket:
      return "expected `,` or `]`";
    case FaultKind::TooDeep:
      return "nesting too deep";
  }
  return "syntax error";
}

// One step of the key path: a member name or a list index.
struct PathStep {
  std::string_view key;  // points at a declared key name (static storage)
  std::size_t index = 0;
  bool is_index = false;
};

// A single pass over the text with one cursor, r_. The readers for single values start at the
// value's first character and leave the cursor behind it, which the object and array loops count
// on. Nothing here rewinds, so one Reader serves one read_file() call.
class Reader {
 public:
  explicit Reader(std::string_view src) : src_(src), r_(src) {}

  // No key is required at the top level: `{}` is accepted and leaves the record as constructed, so
  // a caller cannot take the presence of a field for granted.
  BwExportFile read_file() {
    r_.skip_ws();
    BwExportFile f;
    // read_object enters the object without testing for '{', so the kind is settled first. Text
    // with no value at all already fails inside peek_found.
    if (peek_found() != Found::Object) type_fault("an object");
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
    r_.skip_ws();
    if (!r_.at_end()) fault(r_.pos(), "trailing characters after the top-level object");
    return f;
  }

  std::string describe(const ReadFault& fault_info) const {
    const auto [line, col] = common::json::position_of(src_, fault_info.offset, common::json::Columns::CodePoints);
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
  // The place of a name in these arrays is its case number in the matching reader and its bit
  // number in read_object's masks, so array and reader must change together.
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
    // Both keys are required and neither may be null. For `{"id":"a"}` seen is 0b01, so missing is
    // 0b10 and the fault names `name`.
    read_object(kFolderKeys, 0b11, [&](int idx) {
      if (idx == 0) folder.id = read_string();
      else folder.name = read_string();
    });
    return folder;
  }

  BwItem read_item() {
    BwItem item;
    expect_kind(Found::Object, "an object");
    // Bit 0 makes `type` the one required key; the others may be left out.
    read_object(kItemKeys, 0b1, [&](int idx) {
      switch (idx) {
        case 0: item.type = read_uint<std::uint8_t>(); break;
        case 1: item.name = read_opt_string(); break;
        case 2: item.notes = read_opt_string(); break;
        case 3: item.folder_id = read_opt_string(); break;
        case 4: item.favorite = read_bool(); break;
        case 5: read_array([&] { item.fields.push_back(read_field()); }); break;
        case 6:
          // A null is consumed here and leaves login as it was, so read_login deals with objects
          // and refuses the rest.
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
    // Card and identity data has no fixed key list, so a wrong type is no fault here: null, a
    // number or an array gives nullopt once its syntax has been checked.
    if (peek_found() != Found::Object) {
      skip_value(0);
      return std::nullopt;
    }
    BwLooseObject obj;
    each_member([&](const std::string& key, std::size_t) {
      if (peek_found() == Found::String) {
        obj.strings[key] = read_raw_string();
      } else {
        // Repeated keys are allowed in a loose object and the last one wins:
        // `{"code":"1","code":2}` must end without `code`, so the earlier string is removed.
        obj.strings.erase(key);
        skip_value(1);
      }
    });
    return obj;
  }

  // --- structure ---

  // Steps through an object (the cursor at its '{'), calling
  // on_member(key, key_at) with the cursor at each member's value; leaves the
  // cursor after the '}'.
  template <class F>
  void each_member(F&& on_member) {
    auto group = r_.enter();
    for (;;) {
      std::string key;
      if (!more(r_.next_member(group, key))) return;
      r_.skip_ws();
      on_member(key, group.key_at);
    }
  }

  // Steps through an array (the cursor at its '['), calling on_element() with
  // the cursor at each element; leaves the cursor after the ']'.
  template <class F>
  void each_element(F&& on_element) {
    auto group = r_.enter();
    for (;;) {
      if (!more(r_.next_element(group))) return;
      r_.skip_ws();
      on_element();
    }
  }

  // Matches member names against keys and hands on_member the index. Bit k of `required` stands
  // for keys[k]. Undeclared names are skipped, repeats included, while a declared name may occur
  // once. on_member must consume the whole value, or the loop in each_member would resume in the
  // middle of it.
  template <std::size_t N, class F>
  void read_object(const std::array<std::string_view, N>& keys, std::uint32_t required, F&& on_member) {
    // The masks are 32 bits wide, and shifting 1u by 32 or more is undefined.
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
        // The skip starts counting at the present nesting. An unknown key in items[0] has two
        // steps on the path, so its value starts at depth 3.
        skip_value(static_cast<int>(path_.size()) + 1);
        return;
      }
      // Tested before the key joins the path, so a second `name` in the first item is reported
      // against `items[0]`, at the position of the repeated key.
      if (seen & (1u << idx)) fault(key_at, "duplicate field `" + std::string(keys[idx]) + "`");
      seen |= 1u << idx;
      // The view is taken from the static key table, so a step left behind by a throw still points
      // at living text.
      path_.push_back({keys[idx], 0, false});
      on_member(idx);
      path_.pop_back();
    });
    const std::uint32_t missing = required & ~seen;
    if (missing != 0) {
      // Reported at the object's closing brace.
      for (std::size_t k = 0; k < N; ++k) {
        // fault() throws, so just the first missing key in declaration order is named. The cursor
        // is already past the '}', hence the minus one.
        if (missing & (1u << k)) fault(r_.pos() - 1, "missing field `" + std::string(keys[k]) + "`");
      }
    }
  }

  template <class F>
  void read_array(F&& on_element) {
    expect_kind(Found::Array, "an array");
    std::size_t index = 0;
    each_element([&] {
      // The index is part of the path while on_element runs, so a fault in the fourth folder
      // starts with `folders[3]`.
      path_.push_back({{}, index, true});
      on_element();
      path_.pop_back();
      ++index;
    });
  }

  // --- scalars ---

  bool read_bool() {
    if (r_.eat_word("true")) return true;
    if (r_.eat_word("false")) return false;
    type_fault("a boolean");
  }

  std::string read_string() {
    expect_kind(Found::String, "a string");
    return read_raw_string();
  }

  std::optional<std::string> read_opt_string() {
    // Null has to be tried first because expect_kind would refuse it.
    if (take_null()) return std::nullopt;
    expect_kind(Found::String, "a string or null");
    return read_raw_string();
  }

  template <class U>
  std::optional<U> read_opt_uint() {
    if (take_null()) return std::nullopt;
    return read_uint<U>(true);
  }

  template <class U>
  U read_uint(bool nullable = false) {
    const std::string expected = std::string("an unsigned ") + std::to_string(sizeof(U) * 8) +
                                 "-bit integer" + (nullable ? " or null" : "");
    // Taken before read_number moves the cursor, so range and sign faults point at the number's
    // start.
    const std::size_t at = r_.pos();
    if (peek_found() != Found::Number) type_fault(expected);
    common::json::Number number;
    if (!r_.read_number(number)) read_fault();
    const std::string_view digits = number.int_digits;
    if (!number.integral) fault(at, "invalid type: a fractional number, expected " + expected);
    const bool zero = digits.find_first_not_of('0') == std::string_view::npos;
    // `-0` passes as zero; `-1` is refused. The digits carry no sign, so without this test -1
    // would be stored as 1.
    if (number.negative && !zero) fault(at, "invalid value: a negative number, expected " + expected);
    std::uint64_t v = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // from_chars catches what exceeds 64 bits, the comparison what exceeds U. For an 8-bit U,
    // ~U{0} is promoted to int and equals -1; the inner cast brings it back to 255, so 256 is
    // refused. Without it the limit would become the 64-bit maximum.
    if (r.ec != std::errc{} || v > static_cast<std::uint64_t>(static_cast<U>(~U{0}))) {
      fault(at, "number out of range for " + expected);
    }
    return static_cast<U>(v);
  }

  bool take_null() { return r_.eat_word("null"); }

  // Reads a string token (the cursor at the opening quote) into its decoded text.
  std::string read_raw_string() {
    std::string out;
    if (!r_.read_string(out)) read_fault();
    return out;
  }

  // Checks and steps over any JSON value.
  void skip_value(int depth) {
    if (!r_.skip_value(depth, kMaxDepth)) read_fault();
  }

  // The kind of the value starting at the cursor, or a syntax fault when none does.
  Found peek_found() {
    Found found;
    if (!r_.peek_type(found)) read_fault();
    return found;
  }

  void expect_kind(Found want, std::string_view expected) {
    if (peek_found() != want) type_fault(expected);
  }

  [[noreturn]] void type_fault(std::string_view expected) {
    // If no value starts at the cursor, peek_found throws a syntax fault and the type message is
    // not built.
    const Found got = peek_found();
    fault(r_.pos(), "invalid type: " + std::string(found_name(got)) + ", expected " + std::string(expected));
  }

  // Whether a member or an element follows; the shared reader's fault is
  // thrown in this reader's words.
  bool more(common::json::Reader::Next next) {
    if (next == common::json::Reader::Next::Fault) read_fault();
    return next == common::json::Reader::Next::Item;
  }

  [[noreturn]] void read_fault() { fault(r_.fault().at, std::string(fault_text(r_.fault().kind))); }

  // The one place that throws ReadFault. The path is turned into text first, and callers must keep
  // input text out of `what`.
  [[noreturn]] void fault(std::size_t offset, std::string what) {
    fault_path_ = path_text();
    throw ReadFault{offset, std::move(what)};
  }

  // Names are joined by dots and indexes attach directly: `items`, 2, `login` gives
  // `items[2].login`.
  std::string path_text() const {
    std::string out;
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

  std::string_view src_;
  common::json::Reader r_;
  std::vector<PathStep> path_;
  std::string fault_path_;
};

}  // namespace

// The reader lives outside the try block so the handler can still ask it for the path. After a
// fault the caller gets the message and no partly filled record.
BwResult<BwExportFile> read_bw_export(std::string_view text) {
  Reader reader(text);
  try {
    return reader.read_file();
  } catch (const ReadFault& f) {
    return std::unexpected(reader.describe(f));
  }
}

}  // namespace gorv::import::bitwarden
