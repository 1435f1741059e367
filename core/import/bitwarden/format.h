// Reading Bitwarden export files: the strict typed JSON reader, the CSV record
// reader with its header rules, and the summary record both the import and
// the preview answer. Pure functions of their input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace gorv::import::bitwarden {

// Error texts of the importer reach the user unchanged.
template <class T>
using BwResult = std::expected<T, std::string>;

struct BwUri {
  std::optional<std::string> uri;
  std::optional<std::uint8_t> match;
};

struct BwLogin {
  std::vector<BwUri> uris;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> totp;
};

struct BwSshKey {
  std::optional<std::string> private_key;
  std::optional<std::string> public_key;
};

struct BwField {
  std::optional<std::string> name;
  std::optional<std::string> value;
  std::uint8_t type = 0;
};

struct BwFolder {
  std::string id;
  std::string name;
};

// A `card` or `identity` value that was a JSON object: its members whose
// value is a string (a repeated member keeps its last value, as a JSON object
// model does). std::map orders std::string keys by unsigned byte value.
struct BwLooseObject {
  std::map<std::string, std::string> strings;
};

struct BwItem {
  std::uint8_t type = 0;
  std::optional<std::string> name;
  std::optional<std::string> notes;
  std::optional<std::string> folder_id;
  bool favorite = false;
  std::vector<BwField> fields;
  std::optional<BwLogin> login;
  std::optional<BwLooseObject> card;      // absent when missing, null or not an object
  std::optional<BwLooseObject> identity;  // likewise
  std::optional<BwSshKey> ssh_key;
};

struct BwExportFile {
  bool encrypted = false;
  bool password_protected = false;
  std::optional<std::string> salt;
  std::optional<std::uint32_t> kdf_type;
  std::optional<std::uint32_t> kdf_iterations;
  std::optional<std::uint32_t> kdf_memory;
  std::optional<std::uint32_t> kdf_parallelism;
  std::optional<std::string> enc_key_validation;
  std::optional<std::string> data;
  std::vector<BwFolder> folders;
  std::vector<BwItem> items;
};

// Reads one JSON object as a `BwExportFile`. The error is a description of
// the fault by key path and line/column only: it never quotes the input,
// which may be a decrypted export full of passwords.
BwResult<BwExportFile> read_bw_export(std::string_view text);

// The export text trimmed of Unicode White_Space (U+FEFF is not white space).
std::string_view trim_export(std::string_view content) noexcept;

enum class ExportForm { Empty, Json, Csv };
ExportForm detect_form(std::string_view trimmed) noexcept;

// --- CSV ---

using CsvRecord = std::vector<std::string>;

// Splits the text into records of fields by the quote rules of the export;
// "CSV 引号未闭合" for an open quoted section, "CSV 文件为空" for no record.
BwResult<std::vector<CsvRecord>> parse_csv_records(std::string_view text);

// Trim, drop leading U+FEFF characters, ASCII lower-case.
std::string normalise_csv_header(std::string_view name);

struct CsvColumns {
  std::optional<std::size_t> folder, favorite, type, name, notes, fields, login_uri, login_username,
      login_password, login_totp;
};

// Finds the used columns (leftmost wins); refuses a header without `type`,
// then one without `name`.
BwResult<CsvColumns> find_csv_columns(const CsvRecord& header);

// The trimmed field at `column`, empty when the row is shorter or the column
// is absent.
std::string csv_value(const CsvRecord& row, std::optional<std::size_t> column);

// Cuts a `login_uri` value into trimmed, non-empty addresses.
std::vector<std::string> split_login_uris(std::string_view value);

// --- summary ---

struct BitwardenPreview {
  std::string format;
  bool encrypted = false;
  bool needs_password = false;
  std::uint64_t total_items = 0;
  std::uint64_t login_count = 0;
  std::uint64_t totp_count = 0;
  std::uint64_t note_count = 0;
  std::uint64_t ssh_count = 0;
  std::uint64_t card_count = 0;
  std::uint64_t identity_count = 0;

  bool operator==(const BitwardenPreview&) const = default;
};

nlohmann::json to_json(const BitwardenPreview& preview);

// Fixed texts of the reader.
inline constexpr std::string_view kEmptyContent = "文件内容为空";
inline constexpr std::string_view kInvalidJsonPrefix = "无效的 Bitwarden JSON: ";
inline constexpr std::string_view kCsvUnclosedQuote = "CSV 引号未闭合";
inline constexpr std::string_view kCsvEmpty = "CSV 文件为空";
inline constexpr std::string_view kCsvMissingType = "无效 Bitwarden CSV：缺少 `type` 列";
inline constexpr std::string_view kCsvMissingName = "无效 Bitwarden CSV：缺少 `name` 列";

}  // namespace gorv::import::bitwarden
