/*
 * Turns the text of a Bitwarden export into records plus a preview that counts them by kind. The
 * text is trimmed and its form detected: JSON is read, decrypted first when it is password
 * protected, and converted item by item, while CSV is split into records and converted row by row.
 * Failures travel back as error texts in the result, but an unusable TOTP value costs a login just
 * that value. The preview call takes the same path as the import and keeps the counts alone,
 * except that it answers early for an encrypted file when no password is given.
 */
#include "import/bitwarden/bitwarden.h"

#include <string>
#include <unordered_map>
#include <utility>

#include "common/text.h"
#include "import/bitwarden/crypto.h"
#include "import/totp.h"

namespace gorv::import::bitwarden {
namespace {

constexpr std::string_view kTagFavorite = "favorite";
constexpr std::string_view kTagBitwarden = "bitwarden";

std::string trimmed(std::string_view s) { return std::string(common::trim(s)); }
bool blank(std::string_view s) { return common::trim(s).empty(); }

std::string title_of(const std::optional<std::string>& name) {
  std::string t = name ? trimmed(*name) : std::string();
  return t.empty() ? std::string(kUntitled) : t;
}

// A missing code counts as 0, so it ends as Domain just like 0 and 2 do; code 3, for example,
// gives Exact.
records::UriMatchMode match_mode_of(std::optional<std::uint8_t> match) {
  switch (match.value_or(0)) {
    case 1: return records::UriMatchMode::Host;
    case 3: return records::UriMatchMode::Exact;
    case 4: return records::UriMatchMode::Regex;
    default: return records::UriMatchMode::Domain;  // 0 base domain, 2 starts with, unknown codes
  }
}

// Logins keep their custom fields as "label: value" lines under the notes.
std::optional<std::string> login_notes(const BwItem& item) {
  // The item's own notes come first, then one line per field: notes "a" with field pin = 1 become
  // "a", newline, "pin: 1". A field is dropped when its trimmed label and its value are both
  // empty; a label alone still gives "pin: ".
  std::string text = item.notes.value_or(std::string());
  for (const auto& field : item.fields) {
    const std::string label = field.name ? trimmed(*field.name) : std::string();
    const std::string& value = field.value ? *field.value : std::string();
    if (label.empty() && value.empty()) continue;
    if (!text.empty()) text += '\n';
    text += label;
    text += ": ";
    text += value;
  }
  // Text of nothing but white space counts as no notes; otherwise it is kept untrimmed.
  if (blank(text)) return std::nullopt;
  return text;
}

records::LoginPayload convert_login(const BwItem& item, std::string title, std::vector<std::string> tags) {
  records::LoginPayload login;
  if (item.login) {
    login.username = item.login->username.value_or(std::string());
    login.password = item.login->password.value_or(std::string());
    for (const auto& u : item.login->uris) {
      if (!u.uri) continue;
      std::string uri = trimmed(*u.uri);
      if (uri.empty()) continue;
      login.uris.push_back(records::LoginUri{std::move(uri), match_mode_of(u.match)});
    }
    // Must run before the title is moved out below, because the title serves as the fallback
    // issuer.
    login.totp = parse_optional_totp(item.login->totp, title);
  }
  login.notes = login_notes(item);
  login.title = std::move(title);
  login.tags = std::move(tags);
  return login;
}

// Appends the object's non-empty strings as custom fields, hiding those whose name matches
// `hidden_names` exactly, case included. With {"code", "number"}, a card's "code" is hidden while
// its "brand" stays visible. An absent object adds nothing.
void append_object_entries(std::vector<records::CustomField>& out, const std::optional<BwLooseObject>& obj,
                           std::initializer_list<std::string_view> hidden_names) {
  if (!obj) return;
  for (const auto& [name, value] : obj->strings) {  // ascending byte order
    if (value.empty()) continue;
    bool hidden = false;
    for (auto h : hidden_names) hidden = hidden || name == h;
    out.push_back(records::CustomField{name, value, hidden});
  }
}

// Shared by secure notes (type 2), cards (3) and identities (4). The item's custom fields go in
// first, and the entries of the card or identity object follow them.
records::SecureNotePayload convert_note(const BwItem& item, std::string title, std::vector<std::string> tags) {
  records::SecureNotePayload note;
  for (const auto& f : item.fields) {
    if (auto cf = map_custom_fields(f)) note.custom_fields.push_back(std::move(*cf));
  }
  if (item.type == 2) {
    const bool no_text = !item.notes || blank(*item.notes);
    // A note with fields but no text gets its title as a heading: title "Door" gives "# Door". The
    // title is read here, so it may be moved only afterwards. With neither text nor fields, the
    // notes stay as they were, blank or empty.
    note.markdown = (no_text && !note.custom_fields.empty()) ? "# " + title : item.notes.value_or(std::string());
  } else {
    if (item.type == 3) append_object_entries(note.custom_fields, item.card, {"code", "number"});
    if (item.type == 4) append_object_entries(note.custom_fields, item.identity, {"ssn", "passportNumber", "licenseNumber"});
    note.markdown = item.notes.value_or(std::string());
  }
  note.title = std::move(title);
  note.tags = std::move(tags);
  return note;
}

records::SshKeyPayload convert_ssh(const BwItem& item, std::string title, std::vector<std::string> tags) {
  records::SshKeyPayload key;
  key.title = std::move(title);
  key.tags = std::move(tags);
  // An item without its key object still becomes a record, with both key texts empty.
  if (item.ssh_key) {
    key.private_key = item.ssh_key->private_key.value_or(std::string());
    key.public_key = item.ssh_key->public_key.value_or(std::string());
  }
  key.algorithm = key.private_key.find("RSA") != std::string::npos ? "rsa" : "ed25519";
  return key;
}

// The order of the checks decides which error is shown. A plain file ignores any password; an
// encrypted file that isn't password protected is refused even if one was given; only then does a
// missing password matter. The decrypted text is itself an export and goes through the same
// reader, with its own error prefix so the two reading stages can be told apart.
BwResult<BitwardenImportResult> import_json(const BwExportFile& file, std::optional<std::string_view> password) {
  if (!file.encrypted) return convert_bw_json(file, "json", false);
  if (!file.password_protected) return std::unexpected(std::string(kAccountRestricted));
  if (!password) return std::unexpected(std::string(kNeedsPassword));
  auto inner_text = decrypt_bitwarden_protected_json(file, *password);
  if (!inner_text) return std::unexpected(std::move(inner_text.error()));
  auto inner = read_bw_export(common::view(*inner_text));
  if (!inner) return std::unexpected(std::string(kInnerJsonPrefix) + inner.error());
  return convert_bw_json(*inner, "encrypted_json", true);
}

// Treats an empty password as none, so the caller is asked for one instead of a decryption being
// tried with it.
std::optional<std::string_view> non_empty(std::optional<std::string_view> password) {
  if (password && password->empty()) return std::nullopt;
  return password;
}

}  // namespace

// The label is trimmed but the value is kept exactly. A field is dropped only when both are empty,
// so a value without a label survives. Type 1 marks the field hidden.
std::optional<records::CustomField> map_custom_fields(const BwField& field) {
  std::string label = field.name ? trimmed(*field.name) : std::string();
  std::string value = field.value.value_or(std::string());
  if (label.empty() && value.empty()) return std::nullopt;
  return records::CustomField{std::move(label), std::move(value), field.type == 1};
}

// Answers nothing for a missing, blank or unparsable value, so a bad TOTP never stops the import.
// When the parser yields several entries, the first is used. `title` stands in as issuer only when
// the entry has none.
std::optional<records::TotpConfig> parse_optional_totp(const std::optional<std::string>& value, std::string_view title) {
  if (!value) return std::nullopt;
  const std::string_view v = common::trim(*value);
  if (v.empty()) return std::nullopt;
  auto entries = totp::parse_otpauth_uri(v);
  if (!entries || entries->empty()) return std::nullopt;
  auto& e = entries->front();
  records::TotpConfig config;
  config.secret_b32 = std::move(e.secret_b32);
  config.digits = e.digits;
  config.period = e.period;
  config.algorithm = std::move(e.algorithm);
  config.issuer = e.issuer ? std::move(e.issuer) : std::optional<std::string>(std::string(title));
  config.account = std::move(e.account);
  return config;
}

// Cannot report an error: items of a type outside 1 to 5 are skipped and left out of the counts.
// `format` and `encrypted` come from the caller because the items of a decrypted file arrive here
// as an ordinary export, yet the preview must describe the outer file.
BitwardenImportResult convert_bw_json(const BwExportFile& file, std::string_view format, bool encrypted) {
  BitwardenImportResult result;
  auto& p = result.preview;
  p.format = std::string(format);
  p.encrypted = encrypted;

  std::unordered_map<std::string, std::string> folders;
  for (const auto& f : file.folders) folders[f.id] = f.name;  // a later id replaces an earlier one

  for (const auto& item : file.items) {
    if (item.type < 1 || item.type > 5) continue;
    std::string title = title_of(item.name);
    std::vector<std::string> tags;
    // A folder id that isn't in the list, or a folder with a blank name, adds no tag.
    if (item.folder_id) {
      if (auto it = folders.find(*item.folder_id); it != folders.end()) {
        std::string folder = trimmed(it->second);
        if (!folder.empty()) tags.push_back(std::move(folder));
      }
    }
    if (item.favorite) tags.emplace_back(kTagFavorite);
    // Tag order is folder, favorite, source, then kind: a favorite card in folder "Bank" gets
    // Bank, favorite, bitwarden, card.
    tags.emplace_back(kTagBitwarden);

    switch (item.type) {
      case 1: {
        records::LoginPayload login = convert_login(item, std::move(title), std::move(tags));
        ++p.login_count;
        // Has to be checked before the login is moved into the results.
        if (login.totp) ++p.totp_count;
        result.items.emplace_back(std::move(login));
        break;
      }
      case 2:
        result.items.emplace_back(convert_note(item, std::move(title), std::move(tags)));
        ++p.note_count;
        break;
      case 3:
        tags.emplace_back("card");
        result.items.emplace_back(convert_note(item, std::move(title), std::move(tags)));
        ++p.card_count;
        break;
      case 4:
        tags.emplace_back("identity");
        result.items.emplace_back(convert_note(item, std::move(title), std::move(tags)));
        ++p.identity_count;
        break;
      case 5:
        result.items.emplace_back(convert_ssh(item, std::move(title), std::move(tags)));
        ++p.ssh_count;
        break;
    }
  }
  // Equals the sum of the login, note, card, identity and SSH counts, since each stored item
  // raises exactly one of them; `totp_count` is a subset of the logins.
  p.total_items = result.items.size();
  return result;
}

// The first record is the header that locates the columns, so rows start at index 1. A file with
// only a header succeeds with no items.
BwResult<BitwardenImportResult> convert_bw_csv(const std::vector<CsvRecord>& records) {
  BitwardenImportResult result;
  auto& p = result.preview;
  p.format = "csv";
  // Must come before `records.front()`, which is undefined on an empty vector.
  if (records.empty()) return std::unexpected(std::string(kCsvEmpty));
  auto cols = find_csv_columns(records.front());
  if (!cols) return std::unexpected(std::move(cols.error()));

  for (std::size_t r = 1; r < records.size(); ++r) {
    const CsvRecord& row = records[r];
    // Stays true for a row without any fields too, so empty lines and rows of blank cells yield no
    // untitled logins.
    bool all_blank = true;
    for (const auto& f : row) all_blank = all_blank && blank(f);
    if (all_blank) continue;

    const std::string kind = common::ascii_lower(csv_value(row, cols->type));
    std::string title = csv_value(row, cols->name);
    if (title.empty()) title = std::string(kUntitled);
    std::vector<std::string> tags;
    if (std::string folder = csv_value(row, cols->folder); !folder.empty()) tags.push_back(std::move(folder));
    if (csv_value(row, cols->favorite) == "1") tags.emplace_back(kTagFavorite);
    tags.emplace_back(kTagBitwarden);

    std::string text = csv_value(row, cols->notes);
    // The custom fields column is set off from the notes by an empty line: "a" and "pin: 1" become
    // "a", empty line, "pin: 1". Either one alone stands without a separator.
    if (const std::string fields = csv_value(row, cols->fields); !fields.empty()) {
      if (!text.empty()) text += "\n\n";
      text += fields;
    }

    // Cards and identities from CSV become plain notes and raise `note_count`, not the counters of
    // their own that the JSON path uses. Any other kind, a blank one included, is taken as a
    // login.
    if (kind == "note" || kind == "card" || kind == "identity") {
      records::SecureNotePayload note;
      note.title = std::move(title);
      note.tags = std::move(tags);
      note.markdown = std::move(text);
      result.items.emplace_back(std::move(note));
      ++p.note_count;
      continue;
    }
    records::LoginPayload login;
    login.username = csv_value(row, cols->login_username);
    login.password = csv_value(row, cols->login_password);
    // One cell may hold several URIs; each becomes its own entry, with Domain matching throughout.
    for (auto& uri : split_login_uris(csv_value(row, cols->login_uri))) {
      login.uris.push_back(records::LoginUri{std::move(uri), records::UriMatchMode::Domain});
    }
    login.totp = parse_optional_totp(csv_value(row, cols->login_totp), title);
    if (!text.empty()) login.notes = std::move(text);
    login.title = std::move(title);
    login.tags = std::move(tags);
    ++p.login_count;
    if (login.totp) ++p.totp_count;
    result.items.emplace_back(std::move(login));
  }
  p.total_items = result.items.size();
  return result;
}

// The password matters only for encrypted JSON; for CSV it is ignored.
BwResult<BitwardenImportResult> parse_bitwarden_items(std::string_view content,
                                                      std::optional<std::string_view> password) {
  const std::string_view text = trim_export(content);
  switch (detect_form(text)) {
    case ExportForm::Empty:
      return std::unexpected(std::string(kEmptyContent));
    case ExportForm::Json: {
      auto file = read_bw_export(text);
      if (!file) return std::unexpected(std::string(kInvalidJsonPrefix) + file.error());
      return import_json(*file, non_empty(password));
    }
    case ExportForm::Csv: {
      auto records = parse_csv_records(text);
      if (!records) return std::unexpected(std::move(records.error()));
      return convert_bw_csv(*records);
    }
  }
  return std::unexpected(std::string(kEmptyContent));
}

BwResult<BitwardenPreview> preview_bitwarden(std::string_view content, std::optional<std::string_view> password) {
  password = non_empty(password);
  const std::string_view text = trim_export(content);
  if (detect_form(text) == ExportForm::Json) {
    auto file = read_bw_export(text);
    if (!file) return std::unexpected(std::string(kInvalidJsonPrefix) + file.error());
    // Without a password the contents can't be counted, so the preview reports just the format and
    // whether a password would help. Importing the same file would fail at this point; here it is
    // a successful answer, so the caller can prompt. An account-encrypted file gets
    // `needs_password` false, because no password opens it.
    if (file->encrypted && !password) {
      BitwardenPreview p;
      p.format = file->password_protected ? "encrypted_json" : "account_encrypted_json";
      p.encrypted = true;
      p.needs_password = file->password_protected;
      return p;
    }
    auto result = import_json(*file, password);
    if (!result) return std::unexpected(std::move(result.error()));
    return std::move(result->preview);
  }
  // JSON has been dealt with above, so what remains is CSV or empty text, and the full import
  // supplies both the counts and the errors.
  auto result = parse_bitwarden_items(content, password);
  if (!result) return std::unexpected(std::move(result.error()));
  return std::move(result->preview);
}

}  // namespace gorv::import::bitwarden
