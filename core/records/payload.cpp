// Field tables of the item payload records and the records nested in them.
#include "records/records.h"
#include "records/schema.h"

namespace gorv::records {
namespace schema {

// Describes each item payload and nested record as a table of keys, members and missing-key rules,
// which the templates of schema.h walk to read, write and wipe it. ItemPayload is a variant told
// apart by a "kind" member: the kind's index in kItemKindNames selects both the alternative and
// its reader. assign_from_bytes tries the direct reader over the raw bytes first and, if that
// declines, reads the same bytes again through a Document, which also words the errors. Writers
// put the tag first because the direct reader accepts no other order.
template <>
struct EnumTexts<UriMatchMode> {
  // A text's position is its enumerator's numeric value, since the codec casts the index both
  // ways. Reordering the list would change the meaning of stored records without any error.
  static constexpr std::array<std::string_view, 4> names = {"domain", "host", "exact", "regex"};
};
template <>
struct EnumTexts<InjectMode> {
  static constexpr std::array<std::string_view, 4> names = {"header", "query", "basic", "env"};
};
template <>
struct EnumTexts<RiskTier> {
  static constexpr std::array<std::string_view, 3> names = {"low", "medium", "high"};
};
template <>
struct EnumTexts<PolicyAction> {
  // Follows PolicyAction's declaration: "require_approval" is found at index 1 and becomes
  // static_cast<PolicyAction>(1), RequireApproval. A new action needs its text at the matching
  // index, as text() does no bounds check.
  static constexpr std::array<std::string_view, 3> names = {"allow", "require_approval", "deny"};
};

template <>
struct Schema<BodyConstraint> {
  using R = BodyConstraint;
  static constexpr std::string_view expected = "a BodyConstraint object";
  // An absent value list is left out, but a present empty one is written as [] and reads back as
  // present. A non-empty allow_values or deny_values makes the direct reader give up, because its
  // elements are free JSON values; the whole payload around it then goes through the tree.
  static constexpr auto fields = std::make_tuple(
      field("json_path", &R::json_path, Key::Required),
      field("max_number", &R::max_number, Key::OmitAbsent),
      field("min_number", &R::min_number, Key::OmitAbsent),
      field("allow_values", &R::allow_values, Key::OmitAbsent),
      field("deny_values", &R::deny_values, Key::OmitAbsent));
};

template <>
struct Schema<PolicyRule> {
  using R = PolicyRule;
  static constexpr std::string_view expected = "a PolicyRule object";
  // action is Required, so a rule without it fails to read instead of taking the member's Deny
  // initialiser. An empty body_constraints is not written and a missing one reads as empty, while
  // null is a type error.
  static constexpr auto fields = std::make_tuple(
      field("methods", &R::methods, Key::Required),
      field("path_prefix", &R::path_prefix, Key::Required),
      field("action", &R::action, Key::Required),
      field("max_ttl_sec", &R::max_ttl_sec, Key::Required),
      field("body_constraints", &R::body_constraints, Key::OmitEmpty));
};

template <>
struct Schema<LoginUri> {
  using R = LoginUri;
  static constexpr std::string_view expected = "a LoginUri object";
  static constexpr auto fields = std::make_tuple(
      field("uri", &R::uri, Key::Required),
      field("match_mode", &R::match_mode, Key::Required));
};

template <>
struct Schema<TotpConfig> {
  using R = TotpConfig;
  static constexpr std::string_view expected = "a TotpConfig object";
  // When digits, period or algorithm is missing, the member keeps its initialiser, so changing an
  // initialiser changes how records lacking that key are read. The writers always put these three
  // out. A null issuer or account reads as absent and is then dropped on the next write.
  static constexpr auto fields = std::make_tuple(
      field("secret_b32", &R::secret_b32, Key::Required),
      field("digits", &R::digits, Key::Default),
      field("period", &R::period, Key::Default),
      field("algorithm", &R::algorithm, Key::Default),
      field("issuer", &R::issuer, Key::OmitAbsent),
      field("account", &R::account, Key::OmitAbsent));
};

template <>
struct Schema<CustomField> {
  using R = CustomField;
  static constexpr std::string_view expected = "a CustomField object";
  static constexpr auto fields = std::make_tuple(
      field("label", &R::label, Key::Required),
      field("value", &R::value, Key::Required),
      field("hidden", &R::hidden, Key::Default));
};

template <>
struct Schema<SecretHistoryEntry> {
  using R = SecretHistoryEntry;
  static constexpr std::string_view expected = "a SecretHistoryEntry object";
  static constexpr auto fields = std::make_tuple(
      field("value", &R::value, Key::Required),
      field("rotated_at", &R::rotated_at, Key::Required));
};

template <>
struct Schema<GitRepoBinding> {
  using R = GitRepoBinding;
  static constexpr std::string_view expected = "a GitRepoBinding object";
  static constexpr auto fields = std::make_tuple(
      field("repo_id", &R::repo_id, Key::Required),
      field("branch_env_map", &R::branch_env_map, Key::Default),
      field("auto_inject_mode", &R::auto_inject_mode, Key::Default));
};

template <>
struct Schema<EnvEntry> {
  using R = EnvEntry;
  static constexpr std::string_view expected = "an EnvEntry object";
  static constexpr auto fields = std::make_tuple(
      field("key", &R::key, Key::Required),
      field("value", &R::value, Key::Required),
      field("secret", &R::secret, Key::Default));
};

template <>
struct Schema<LoginPayload> {
  using R = LoginPayload;
  static constexpr std::string_view expected = "a LoginPayload object";
  // Row order is the order of the stored bytes, and direct_members tries the row after the last
  // match first. Moving a row leaves old payloads readable but changes what is written and costs a
  // search on reading. An absent totp or notes is written as null, not left out.
  static constexpr auto fields = std::make_tuple(
      field("title", &R::title, Key::Required),
      field("tags", &R::tags, Key::Default),
      field("username", &R::username, Key::Required),
      field("password", &R::password, Key::Required),
      field("uris", &R::uris, Key::Default),
      field("totp", &R::totp, Key::Optional),
      field("notes", &R::notes, Key::Optional));
};

template <>
struct Schema<PasskeyPayload> {
  using R = PasskeyPayload;
  static constexpr std::string_view expected = "a PasskeyPayload object";
  // sign_count is Required, so a payload without the counter is refused rather than read with its
  // initial value.
  static constexpr auto fields = std::make_tuple(
      field("title", &R::title, Key::Required),
      field("tags", &R::tags, Key::Default),
      field("rp_id", &R::rp_id, Key::Required),
      field("rp_name", &R::rp_name, Key::Required),
      field("user_handle", &R::user_handle, Key::Required),
      field("user_name", &R::user_name, Key::Required),
      field("credential_id", &R::credential_id, Key::Required),
      field("private_key_pkcs8", &R::private_key_pkcs8, Key::Required),
      field("sign_count", &R::sign_count, Key::Required));
};

template <>
struct Schema<ApiSecretPayload> {
  using R = ApiSecretPayload;
  static constexpr std::string_view expected = "an ApiSecretPayload object";
  // Each row owns one bit of a 64-bit seen mask, by position. The required rows here are 0, 3, 4,
  // 5 and 9 (title, value, env_var, inject_mode, risk_tier), so the direct reader needs 1 + 8 + 16
  // + 32 + 512 = 569 set at the closing brace. Inserting a row shifts the bits consistently, as
  // they are computed from the table.
  static constexpr auto fields = std::make_tuple(
      field("title", &R::title, Key::Required),
      field("env", &R::env, Key::Default),
      field("tags", &R::tags, Key::Default),
      field("value", &R::value, Key::Required),
      field("env_var", &R::env_var, Key::Required),
      field("inject_mode", &R::inject_mode, Key::Required),
      field("header_name", &R::header_name, Key::Optional),
      field("header_prefix", &R::header_prefix, Key::Optional),
      field("allowed_hosts", &R::allowed_hosts, Key::Default),
      field("risk_tier", &R::risk_tier, Key::Required),
      field("expires_at", &R::expires_at, Key::Optional),
      field("previous_value", &R::previous_value, Key::Optional),
      field("rotation_grace_until", &R::rotation_grace_until, Key::Optional),
      field("history", &R::history, Key::Default),
      field("git_repos", &R::git_repos, Key::Default),
      field("rules", &R::rules, Key::Default));
};

template <>
struct Schema<OAuthCredentialPayload> {
  using R = OAuthCredentialPayload;
  static constexpr std::string_view expected = "an OAuthCredentialPayload object";
  // A missing expires_at fails here, whereas ApiSecretPayload takes it as absent.
  static constexpr auto fields = std::make_tuple(
      field("title", &R::title, Key::Required),
      field("provider", &R::provider, Key::Required),
      field("token_url", &R::token_url, Key::Required),
      field("client_id", &R::client_id, Key::Required),
      field("scopes", &R::scopes, Key::Default),
      field("access_token", &R::access_token, Key::Required),
      field("refresh_token", &R::refresh_token, Key::Optional),
      field("expires_at", &R::expires_at, Key::Required),
      field("allowed_hosts", &R::allowed_hosts, Key::Default),
      field("risk_tier", &R::risk_tier, Key::Required),
      field("git_repos", &R::git_repos, Key::Default),
      field("rules", &R::rules, Key::Default));
};

template <>
struct Schema<EnvBundlePayload> {
  using R = EnvBundlePayload;
  static constexpr std::string_view expected = "an EnvBundlePayload object";
  static constexpr auto fields = std::make_tuple(
      field("title", &R::title, Key::Required),
      field("project", &R::project, Key::Required),
      field("env", &R::env, Key::Default),
      field("tags", &R::tags, Key::Default),
      field("git_repos", &R::git_repos, Key::Default),
      field("entries", &R::entries, Key::Default));
};

template <>
struct Schema<SshKeyPayload> {
  using R = SshKeyPayload;
  static constexpr std::string_view expected = "an SshKeyPayload object";
  static constexpr auto fields = std::make_tuple(
      field("title", &R::title, Key::Required),
      field("tags", &R::tags, Key::Default),
      field("algorithm", &R::algorithm, Key::Required),
      field("private_key", &R::private_key, Key::Required),
      field("public_key", &R::public_key, Key::Required),
      field("passphrase", &R::passphrase, Key::Optional));
};

template <>
struct Schema<SecureNotePayload> {
  using R = SecureNotePayload;
  static constexpr std::string_view expected = "a SecureNotePayload object";
  // A missing custom_fields reads as an empty list but is written back as [], because Default rows
  // are never left out.
  static constexpr auto fields = std::make_tuple(
      field("title", &R::title, Key::Required),
      field("tags", &R::tags, Key::Default),
      field("markdown", &R::markdown, Key::Required),
      field("custom_fields", &R::custom_fields, Key::Default));
};

namespace {

using ReadAlt = bool (*)(Ref, ItemPayload&, Ctx&, const Path*);

// emplace replaces whatever alternative was held with a freshly constructed one, which is what
// gives missing Default keys their initial values. It frees the old strings without wiping them,
// so a caller reusing a payload must wipe it first.
template <std::size_t I>
bool read_alternative(Ref v, ItemPayload& out, Ctx& c, const Path* p) {
  return read_members(v, out.value().template emplace<I>(), c, p);
}

// Expands to one function pointer per variant index, so that a kind known only at run time can
// reach a template that needs its index at compile time.
template <std::size_t... I>
constexpr std::array<ReadAlt, sizeof...(I)> alternative_readers(std::index_sequence<I...>) {
  return {&read_alternative<I>...};
}

constexpr auto kReaders = alternative_readers(std::make_index_sequence<std::variant_size_v<ItemPayload::Variant>>{});
// This compares counts only. The names must also stand in the order of the variant's alternatives:
// two swapped names would still compile and send each kind to the other's reader.
static_assert(kReaders.size() == kItemKindNames.size());

using DirectAlt = bool (*)(Direct&, ItemPayload&);

template <std::size_t I>
bool direct_alternative(Direct& d, ItemPayload& out) {
  // Passing false says that a member, the tag, has already been consumed, so next_member demands a
  // comma before the next name.
  return direct_members(d, false, out.value().template emplace<I>());
}

template <std::size_t... I>
constexpr std::array<DirectAlt, sizeof...(I)> direct_readers(std::index_sequence<I...>) {
  return {&direct_alternative<I>...};
}

constexpr auto kDirectReaders = direct_readers(std::make_index_sequence<std::variant_size_v<ItemPayload::Variant>>{});

}  // namespace

// The tag may stand anywhere, so it is found first; an unknown kind fails
// before any other key is looked at.
bool Codec<ItemPayload>::read(Ref v, ItemPayload& out, Ctx& c, const Path* p) {
  if (!v.is_object()) return c.type_error(p, v, expected);
  // One past the last valid index stands for "no tag seen yet".
  std::size_t kind = kItemKindNames.size();
  for (Ref m = v.first(); m.valid(); m = m.next()) {
    if (m.key() != "kind") continue;
    // A second tag is refused even when it repeats the same text.
    if (kind != kItemKindNames.size()) return c.duplicate(p, m, "kind");
    // Lives on the stack and is only turned into text on error; for a payload at the root the
    // message then says "at `kind`".
    const Path kp{p, "kind", 0, false};
    if (!m.is_string()) return c.type_error(&kp, m, "a string");
    const auto name = m.str();
    for (std::size_t i = 0; i < kItemKindNames.size(); ++i) {
      if (kItemKindNames[i] == name) kind = i;
    }
    if (kind == kItemKindNames.size()) return c.unknown_variant(&kp, m, kItemKindNames);
  }
  if (kind == kItemKindNames.size()) return c.missing(p, v, "kind");
  // Walks the members a second time from the start. read_members passes over "kind" because no
  // payload table declares it, and a table must not start to.
  return kReaders[kind](v, out, c, p);
}

// Stored payloads carry their tag first; one that does not is left to read().
bool Codec<ItemPayload>::direct(Direct& d, ItemPayload& out) {
  // The caller has already skipped white space. From here on false only means "not taken": the
  // cursor is not put back, and nothing is reported.
  if (!d.r.eat('{')) return false;
  bool first = true, done = false;
  std::string_view key;
  // An empty object also ends here, since next_member returns false at the closing brace; read()
  // then reports the missing tag.
  if (!d.next_member(first, key, done) || key != "kind") return false;
  d.r.skip_ws();
  std::string_view name;
  if (!d.r.read_plain_string(name)) return false;
  for (std::size_t i = 0; i < kItemKindNames.size(); ++i) {
    // `out` may be left partly filled when the chosen reader fails, so the caller has to discard
    // it.
    if (kItemKindNames[i] == name) return kDirectReaders[i](d, out);
  }
  return false;
}

}  // namespace schema

// ---------------------------------------------------------------- enumerations

std::string_view to_string(UriMatchMode m) noexcept { return schema::Codec<UriMatchMode>::text(m); }
std::string_view to_string(InjectMode m) noexcept { return schema::Codec<InjectMode>::text(m); }
std::string_view to_string(RiskTier t) noexcept { return schema::Codec<RiskTier>::text(t); }
std::string_view to_string(PolicyAction a) noexcept { return schema::Codec<PolicyAction>::text(a); }
// Relies on ItemKind's values following the order of kItemKindNames; the index is not checked.
std::string_view to_string(ItemKind k) noexcept { return kItemKindNames[static_cast<std::size_t>(k)]; }

// ---------------------------------------------------------------- nested writers

#define GORV_NESTED_WRITERS(T)                                                                     \
  nlohmann::json T::to_json_value() const { return schema::record_to_json(*this); }               \
  void T::append_bytes(common::SecureString& out) const { schema::write_record(*this, out); }

// Gives each nested record its two writers: the nlohmann tree, and compact bytes appended in table
// order with invalid UTF-8 replaced.
GORV_NESTED_WRITERS(BodyConstraint)
GORV_NESTED_WRITERS(PolicyRule)
GORV_NESTED_WRITERS(LoginUri)
GORV_NESTED_WRITERS(TotpConfig)
GORV_NESTED_WRITERS(CustomField)
GORV_NESTED_WRITERS(SecretHistoryEntry)
GORV_NESTED_WRITERS(GitRepoBinding)
GORV_NESTED_WRITERS(EnvEntry)

#undef GORV_NESTED_WRITERS

// ---------------------------------------------------------------- ItemPayload

ItemPayload::~ItemPayload() { wipe_texts(); }

// Reaches strings through the field tables alone, so a std::string member without a row is not
// wiped. nlohmann values are passed over, and so are SecureString members, which wipe themselves.
void ItemPayload::wipe_texts() noexcept {
  // Must be a named object, because the walkers take the function by non-const reference.
  auto wipe = [](std::string& s) { common::wipe_string(s); };
  std::visit([&](auto& rec) { schema::for_each_text_record(rec, wipe); }, v_);
}

// Compiles only while every alternative has a title. The explicit reference return type matters: a
// deduced one would copy the string and leave the caller with a dangling reference. The reference
// lasts until another record is read into the payload.
const std::string& ItemPayload::title() const noexcept {
  return std::visit([](const auto& r) -> const std::string& { return r.title; }, v_);
}
std::string& ItemPayload::title() noexcept {
  return std::visit([](auto& r) -> std::string& { return r.title; }, v_);
}
// Null means this kind of record has no tags at all, while a record that merely has none gives a
// pointer to an empty list. The test is made at compile time for each alternative, so a new
// payload type with a tags member is picked up without an edit here.
const std::vector<std::string>* ItemPayload::tags() const noexcept {
  return std::visit([](const auto& r) -> const std::vector<std::string>* {
    if constexpr (requires { r.tags; }) return &r.tags;
    else return nullptr;
  }, v_);
}
const std::string* ItemPayload::env() const noexcept {
  return std::visit([](const auto& r) -> const std::string* {
    if constexpr (requires { r.env; }) return &r.env;
    else return nullptr;
  }, v_);
}
// ApiSecretPayload and OAuthCredentialPayload return their list even when it is empty, so callers
// must tell null from empty.
const std::vector<std::string>* ItemPayload::allowed_hosts() const noexcept {
  return std::visit([](const auto& r) -> const std::vector<std::string>* {
    if constexpr (requires { r.allowed_hosts; }) return &r.allowed_hosts;
    else return nullptr;
  }, v_);
}
const std::vector<GitRepoBinding>* ItemPayload::git_repos() const noexcept {
  return std::visit([](const auto& r) -> const std::vector<GitRepoBinding>* {
    if constexpr (requires { r.git_repos; }) return &r.git_repos;
    else return nullptr;
  }, v_);
}
const std::vector<PolicyRule>* ItemPayload::rules() const noexcept {
  return std::visit([](const auto& r) -> const std::vector<PolicyRule>* {
    if constexpr (requires { r.rules; }) return &r.rules;
    else return nullptr;
  }, v_);
}

nlohmann::json ItemPayload::to_json_value() const {
  auto o = nlohmann::json::object();
  o["kind"] = std::string(kind_name());
  // Adds to the same object, so the tag and the record's fields end up side by side rather than
  // nested.
  std::visit([&](const auto& r) { schema::members_to_json(r, o); }, v_);
  return o;
}

// Appends without clearing `out`, so a payload can be written inside a larger text.
void ItemPayload::append_bytes(common::SecureString& out) const {
  out.append("{\"kind\":\"");
  // Written without escaping, which requires kind names free of quotes, backslashes and control
  // characters.
  out.append(kind_name());
  out.push_back('"');
  // With false, a comma precedes the first field, giving {"kind":"...","title":... as direct()
  // expects.
  std::visit([&](const auto& r) { schema::write_members(r, out, false); }, v_);
  out.push_back('}');
}

common::SecureString ItemPayload::to_bytes() const {
  common::SecureString out;
  // Only a starting capacity, so that short payloads need not regrow the buffer; longer ones still
  // do.
  out.reserve(256);
  append_bytes(out);
  return out;
}

// Goes through the tree alone, and its errors carry no line or column because there are no input
// bytes to point into.
ReadResult<ItemPayload> ItemPayload::from_json_value(const nlohmann::json& value) {
  return schema::read_value<ItemPayload>(value);
}

ReadResult<ItemPayload> ItemPayload::from_bytes(std::string_view bytes) {
  // Builds an empty payload inside the result, so the texts are read into their final place. On
  // failure, assigning the error destroys that payload, whose destructor wipes what was read.
  ReadResult<ItemPayload> out(std::in_place);
  if (auto read = out->assign_from_bytes(bytes); !read) out = std::unexpected(std::move(read.error()));
  return out;
}

// Replacing a record's strings frees their buffers as they are, so they are
// wiped first, and again after a direct attempt that gave up half-way.
ReadResult<void> ItemPayload::assign_from_bytes(std::string_view bytes) {
  wipe_texts();
  // True means the whole input was consumed, apart from white space, and every required key was
  // seen.
  if (schema::read_direct(bytes, *this)) return {};
  wipe_texts();
  // Reads into a separate payload. If this fails too, the object does not get its former contents
  // back: it holds wiped texts, possibly under the kind that the direct attempt had chosen.
  auto tree = schema::read_bytes<ItemPayload>(bytes);
  if (!tree) return std::unexpected(std::move(tree.error()));
  *this = std::move(*tree);
  return {};
}

}  // namespace gorv::records
