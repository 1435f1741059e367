// Field tables of the vault records and the listing rows.
#include "records/records.h"
#include "records/schema.h"

namespace gorv::records {
namespace schema {

// Turns vault records and listing rows into JSON, and fills an item summary from a decrypted
// payload. Output takes one of two routes over the same field tables: record_to_json builds a JSON
// tree, while append_bytes and append_reply write text straight into a wiping string. The vault
// type texts are kept in one array, which the parser searches by position.
template <>
struct EnumTexts<VaultType> {
  // The order must follow the enumerators, because parse_vault_type casts the index: "team" sits
  // at 1 and VaultType::Team is 1. A new enumerator needs its text at the same position and a
  // larger array size. Changing a spelling would leave stored vault_type values that no longer
  // parse.
  static constexpr std::array<std::string_view, 3> names = {"personal", "team", "shared_in"};
};

template <>
struct Schema<VaultMeta> {
  using R = VaultMeta;
  static constexpr std::string_view expected = "a VaultMeta object";
  // This is the plaintext that gets encrypted into a vault row, so a renamed key would no longer
  // match rows already sealed.
  static constexpr auto fields = std::make_tuple(
      field("name", &R::name, Key::Required),
      field("icon", &R::icon, Key::Optional),
      field("color", &R::color, Key::Optional));
};

template <>
struct Schema<ItemSummary> {
  using R = ItemSummary;
  static constexpr std::string_view expected = "an ItemSummary object";
  // The entries are not in byte order (item_id comes before env); append_reply gets its key order
  // from write_sorted, not from this list. Of a login's TOTP settings only has_totp is exposed.
  static constexpr auto fields = std::make_tuple(
      field("item_id", &R::item_id, Key::Required),
      field("vault_id", &R::vault_id, Key::Required),
      field("vault_type", &R::vault_type, Key::Required),
      field("revision", &R::revision, Key::Required),
      field("kind", &R::kind, Key::Required),
      field("title", &R::title, Key::Required),
      field("env", &R::env, Key::Optional),
      field("allowed_hosts", &R::allowed_hosts, Key::Required),
      field("git_repos", &R::git_repos, Key::Required),
      field("tags", &R::tags, Key::Required),
      field("has_totp", &R::has_totp, Key::Required),
      field("username", &R::username, Key::Optional));
};

template <>
struct Schema<TotpListRow> {
  using R = TotpListRow;
  static constexpr std::string_view expected = "a TotpListRow object";
  // Unlike ItemSummary, this row carries the TOTP secret and the current code, so its output must
  // be handled as secret.
  static constexpr auto fields =
      std::make_tuple(field("item_id", &R::item_id, Key::Required), field("title", &R::title, Key::Required),
                      field("username", &R::username, Key::Required), field("issuer", &R::issuer, Key::Optional),
                      field("account", &R::account, Key::Optional), field("secret_b32", &R::secret_b32, Key::Required),
                      field("digits", &R::digits, Key::Required), field("period", &R::period, Key::Required),
                      field("algorithm", &R::algorithm, Key::Required), field("tags", &R::tags, Key::Required),
                      field("code", &R::code, Key::Required), field("remaining_sec", &R::remaining_sec, Key::Required));
};

template <>
struct Schema<AuditLogRecord> {
  using R = AuditLogRecord;
  static constexpr std::string_view expected = "an AuditLogRecord object";
  // detail_json is a string member, so an event with empty details shows the text "{}" and not a
  // nested object.
  static constexpr auto fields = std::make_tuple(
      field("seq", &R::seq, Key::Required),
      field("event_id", &R::event_id, Key::Required),
      field("ts", &R::ts, Key::Required),
      field("actor", &R::actor, Key::Required),
      field("event_type", &R::event_type, Key::Required),
      field("item_id", &R::item_id, Key::Optional),
      field("target_host", &R::target_host, Key::Optional),
      field("http_method", &R::http_method, Key::Optional),
      field("http_path", &R::http_path, Key::Optional),
      field("status_code", &R::status_code, Key::Optional),
      field("detail_json", &R::detail_json, Key::Required));
};

template <>
struct Schema<RawCiphertextBlob> {
  using R = RawCiphertextBlob;
  static constexpr std::string_view expected = "a RawCiphertextBlob object";
  // ciphertext_bytes is an integer; the only ciphertext content in the output is the hex prefix.
  static constexpr auto fields = std::make_tuple(
      field("item_id", &R::item_id, Key::Required),
      field("vault_id", &R::vault_id, Key::Required),
      field("revision", &R::revision, Key::Required),
      field("nonce_hex", &R::nonce_hex, Key::Required),
      field("ciphertext_prefix_hex", &R::ciphertext_prefix_hex, Key::Required),
      field("ciphertext_bytes", &R::ciphertext_bytes, Key::Required));
};

template <>
struct Schema<GeneratorDraftRecord> {
  using R = GeneratorDraftRecord;
  static constexpr std::string_view expected = "a GeneratorDraftRecord object";
  // generated_password is written in clear, so the JSON built from this table is itself a secret.
  static constexpr auto fields = std::make_tuple(
      field("draft_id", &R::draft_id, Key::Required),
      field("domain", &R::domain, Key::Required),
      field("generated_password", &R::generated_password, Key::Required),
      field("source_device", &R::source_device, Key::Required),
      field("created_at", &R::created_at, Key::Required),
      field("expires_at", &R::expires_at, Key::Required));
};

}  // namespace schema

std::string_view to_string(VaultType t) noexcept { return schema::Codec<VaultType>::text(t); }

std::optional<VaultType> parse_vault_type(std::string_view text) noexcept {
  const auto& names = schema::EnumTexts<VaultType>::names;
  // Compares exactly and case-sensitively: "shared_in" matches at index 2 and gives SharedIn,
  // while "Team" or an empty text falls through to nullopt.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<VaultType>(i);
  }
  return std::nullopt;
}

// Adds to the end of out without clearing it, so a caller that reuses a buffer must empty it
// first.
void VaultMeta::append_bytes(common::SecureString& out) const { schema::write_record(*this, out); }
common::SecureString VaultMeta::to_bytes() const {
  common::SecureString out;
  append_bytes(out);
  return out;
}

nlohmann::json ItemSummary::to_json_value() const { return schema::record_to_json(*this); }
nlohmann::json TotpListRow::to_json_value() const { return schema::record_to_json(*this); }

namespace {
template <class R>
bool append_reply_of(const R& r, common::SecureString& out) {
  // With Refuse, invalid UTF-8 is recorded in sink.ok rather than thrown, so the flag means
  // something only after write_sorted has run. On false the caller has to drop what was appended.
  schema::TextOut sink{out, common::json::BadUtf8::Refuse};
  schema::write_sorted(r, sink);
  return sink.ok;
}
}  // namespace

bool ItemSummary::append_reply(common::SecureString& out) const { return append_reply_of(*this, out); }
bool TotpListRow::append_reply(common::SecureString& out) const { return append_reply_of(*this, out); }
nlohmann::json AuditLogRecord::to_json_value() const { return schema::record_to_json(*this); }
nlohmann::json RawCiphertextBlob::to_json_value() const { return schema::record_to_json(*this); }
nlohmann::json GeneratorDraftRecord::to_json_value() const { return schema::record_to_json(*this); }

ItemSummary ItemSummary::from_payload(std::string item_id, std::string vault_id, VaultType vault_type,
                                      std::uint64_t revision, const ItemPayload& payload) {
  ItemSummary s;
  s.item_id = std::move(item_id);
  s.vault_id = std::move(vault_id);
  // The ids were moved into s first, so these views look into s itself and assign writes each id
  // over itself with the same text.
  s.assign(s.item_id, s.vault_id, vault_type, revision, payload);
  return s;
}

// The target may still hold the previous item, so each member has to be overwritten or reset here.
// A field added to ItemSummary but forgotten in this method would show one item's data under
// another.
void ItemSummary::assign(std::string_view id, std::string_view vault, VaultType type, std::uint64_t rev,
                         const ItemPayload& payload) {
  // A null source means the payload has no such field and clears the target. Otherwise an existing
  // string is assigned in place to keep its buffer, and emplace runs only when there is none yet.
  const auto assign_optional = [](std::optional<std::string>& to, const std::string* from) {
    if (from == nullptr) {
      to.reset();
    } else if (to) {
      to->assign(*from);
    } else {
      to.emplace(*from);
    }
  };
  // Lists have no absent state: a null source and an empty list both end up as an empty vector.
  const auto assign_list = [](std::vector<std::string>& to, const std::vector<std::string>* from) {
    if (from == nullptr) {
      to.clear();
    } else {
      to.assign(from->begin(), from->end());
    }
  };
  item_id.assign(id);
  vault_id.assign(vault);
  vault_type = type;
  revision = rev;
  kind.assign(payload.kind_name());
  title.assign(payload.title());
  assign_optional(env, payload.env());
  assign_list(allowed_hosts, payload.allowed_hosts());
  const auto* repos = payload.git_repos();
  // Resizing first makes the loop bound right in both cases. With null repos the size is 0 and
  // *repos is not touched; going from three repos to one keeps the first string and its buffer for
  // reuse.
  git_repos.resize(repos != nullptr ? repos->size() : 0);
  for (std::size_t i = 0; i < git_repos.size(); ++i) git_repos[i].assign((*repos)[i].repo_id);
  assign_list(tags, payload.tags());
  // The pointer is null for payloads that are not logins, which then get has_totp false and no
  // username. A login with an empty username still gets a present, empty string.
  const auto* login = payload.get_if<LoginPayload>();
  has_totp = login != nullptr && login->totp.has_value();
  assign_optional(username, login != nullptr ? &login->username : nullptr);
}

}  // namespace gorv::records
