// The CSV side of Bitwarden exports, the form detection and the summary
// record's JSON.
#include <string>

#include "common/text.h"
#include "import/bitwarden/format.h"

namespace gorv::import::bitwarden {

std::string_view trim_export(std::string_view content) noexcept { return common::trim(content); }

// Only the first character decides, so the text must already be trimmed: a leading space would
// send JSON to the CSV reader. Whether the JSON is valid is not judged here.
ExportForm detect_form(std::string_view trimmed) noexcept {
  if (trimmed.empty()) return ExportForm::Empty;
  return trimmed.front() == '{' ? ExportForm::Json : ExportForm::Csv;
}

// Walks the text once with a single state, inside or outside a quoted section. Inside, commas and
// line breaks are plain content; outside, they end fields and records. Rows may differ in length,
// which csv_value allows for.
BwResult<std::vector<CsvRecord>> parse_csv_records(std::string_view text) {
  // Every character with a meaning here is ASCII, and in UTF-8 no byte of a
  // multi-byte character is ASCII, so walking bytes walks characters.
  std::vector<CsvRecord> records;
  CsvRecord record;
  std::string field;
  bool quoted = false;
  const std::size_t n = text.size();
  std::size_t i = 0;
  auto end_field = [&] {
    // A moved-from string has an unspecified value, so the clear is what guarantees that the next
    // field starts empty.
    record.push_back(std::move(field));
    field.clear();
  };
  auto end_record = [&] {
    end_field();
    records.push_back(std::move(record));
    record.clear();
  };
  while (i < n) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        // A doubled quote stands for one literal quote, so "a""b" in quotes reads as a"b. The pair
        // is consumed together, or its second half would close the section.
        if (i + 1 < n && text[i + 1] == '"') {
          field.push_back('"');
          i += 2;
          continue;
        }
        // A closing quote; whatever follows is read outside the section.
        quoted = false;
        ++i;
        continue;
      }
      field.push_back(c);
      ++i;
      continue;
    }
    switch (c) {
      case ',':
        end_field();
        ++i;
        break;
      case '\n':
        end_record();
        ++i;
        break;
      // CR, LF and CRLF each end one record. Skipping the LF after a CR prevents an extra record
      // with one empty field.
      case '\r':
        end_record();
        ++i;
        if (i < n && text[i] == '\n') ++i;
        break;
      case '"':
        // A quote opens a section only while the field is still empty; in a"b it is kept as an
        // ordinary character.
        if (field.empty()) {
          quoted = true;
        } else {
          field.push_back(c);
        }
        ++i;
        break;
      default:
        field.push_back(c);
        ++i;
        break;
    }
  }
  if (quoted) return std::unexpected(std::string(kCsvUnclosedQuote));
  // Adds a last line that has no line break. After a trailing break both are empty and nothing is
  // added, while "a," still gives two fields, the second empty.
  if (!(field.empty() && record.empty())) end_record();
  if (records.empty()) return std::unexpected(std::string(kCsvEmpty));
  return records;
}

std::string normalise_csv_header(std::string_view name) {
  std::string_view s = common::trim(name);
  // Trimming leaves a byte order mark in place, and it would keep the first column's name from
  // matching.
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (s.starts_with(kBom)) s.remove_prefix(kBom.size());
  return common::ascii_lower(s);
}

BwResult<CsvColumns> find_csv_columns(const CsvRecord& header) {
  CsvColumns cols;
  // Each entry pairs a header name with the address of its slot in `cols`, so a match writes the
  // position straight into the result. Unknown columns are skipped, and column order is free.
  const std::pair<std::string_view, std::optional<std::size_t>*> wanted[] = {
      {"folder", &cols.folder},
      {"favorite", &cols.favorite},
      {"type", &cols.type},
      {"name", &cols.name},
      {"notes", &cols.notes},
      {"fields", &cols.fields},
      {"login_uri", &cols.login_uri},
      {"login_username", &cols.login_username},
      {"login_password", &cols.login_password},
      {"login_totp", &cols.login_totp},
  };
  for (std::size_t pos = 0; pos < header.size(); ++pos) {
    const std::string name = normalise_csv_header(header[pos]);
    for (const auto& [want, slot] : wanted) {
      // A filled slot is not overwritten: with "name,type,Name" the name column stays 0.
      if (name == want && !slot->has_value()) *slot = pos;
    }
  }
  if (!cols.type) return std::unexpected(std::string(kCsvMissingType));
  if (!cols.name) return std::unexpected(std::string(kCsvMissingName));
  return cols;
}

std::string csv_value(const CsvRecord& row, std::optional<std::size_t> column) {
  // A missing column, a short row and a blank cell all read as empty, so callers can't tell them
  // apart.
  if (!column || *column >= row.size()) return {};
  return std::string(common::trim(row[*column]));
}

// Every comma separates, and blank pieces are dropped: "a, ,b" gives a and b, and an empty value
// gives an empty list.
std::vector<std::string> split_login_uris(std::string_view value) {
  std::vector<std::string> out;
  std::string_view rest = common::trim(value);
  for (;;) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = common::trim(rest.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

nlohmann::json to_json(const BitwardenPreview& p) {
  // Nothing ties this list to the struct, so a counter added to BitwardenPreview must be added
  // here too or it won't appear in the JSON.
  return nlohmann::json{
      {"format", p.format},
      {"encrypted", p.encrypted},
      {"needs_password", p.needs_password},
      {"total_items", p.total_items},
      {"login_count", p.login_count},
      {"totp_count", p.totp_count},
      {"note_count", p.note_count},
      {"ssh_count", p.ssh_count},
      {"card_count", p.card_count},
      {"identity_count", p.identity_count},
  };
}

}  // namespace gorv::import::bitwarden
