// The item payload: one of seven kinds, each with its own record, and the
// records nested in them.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/secure.h"
#include "records/common.h"
#include "records/policy.h"

namespace gorv::records {

// Defaults the readers fill in for missing keys (and the members start with).
inline std::string default_alg() { return "SHA1"; }
inline std::string default_env() { return "dev"; }
inline std::string default_auto_inject() { return "proxy_placeholder"; }

enum class UriMatchMode : std::uint8_t { Domain, Host, Exact, Regex };
enum class InjectMode : std::uint8_t { Header, Query, Basic, Env };
enum class RiskTier : std::uint8_t { Low, Medium, High };
std::string_view to_string(UriMatchMode m) noexcept;
std::string_view to_string(InjectMode m) noexcept;
std::string_view to_string(RiskTier t) noexcept;

// ---------------------------------------------------------------- nested records

struct LoginUri {
  std::string uri{};
  UriMatchMode match_mode = UriMatchMode::Domain;

  nlohmann::json to_json_value() const;
  void append_bytes(common::SecureString& out) const;
  bool operator==(const LoginUri&) const = default;
};

// `issuer` and `account` are left out of both JSON forms when absent.
struct TotpConfig {
  std::string secret_b32{};
  std::uint8_t digits = 6;
  std::uint64_t period = 30;
  std::string algorithm = default_alg();
  std::optional<std::string> issuer{};
  std::optional<std::string> account{};

  nlohmann::json to_json_value() const;
  void append_bytes(common::SecureString& out) const;
  bool operator==(const TotpConfig&) const = default;
};

struct CustomField {
  std::string label{};
  std::string value{};
  bool hidden = false;

  nlohmann::json to_json_value() const;
  void append_bytes(common::SecureString& out) const;
  bool operator==(const CustomField&) const = default;
};

struct SecretHistoryEntry {
  std::string value{};
  std::int64_t rotated_at = 0;

  nlohmann::json to_json_value() const;
  void append_bytes(common::SecureString& out) const;
  bool operator==(const SecretHistoryEntry&) const = default;
};

// `branch_env_map` is a map: a branch named twice in stored bytes keeps its
// later value, and it is written in ascending byte order of the branch names.
struct GitRepoBinding {
  std::string repo_id{};
  std::map<std::string, std::string> branch_env_map{};
  std::string auto_inject_mode = default_auto_inject();

  nlohmann::json to_json_value() const;
  void append_bytes(common::SecureString& out) const;
  bool operator==(const GitRepoBinding&) const = default;
};

// A missing "secret" reads as true.
struct EnvEntry {
  std::string key{};
  std::string value{};
  bool secret = true;

  nlohmann::json to_json_value() const;
  void append_bytes(common::SecureString& out) const;
  bool operator==(const EnvEntry&) const = default;
};

// ---------------------------------------------------------------- payload records

struct LoginPayload {
  std::string title{};
  std::vector<std::string> tags{};
  std::string username{};
  std::string password{};
  std::vector<LoginUri> uris{};
  std::optional<TotpConfig> totp{};
  std::optional<std::string> notes{};
  bool operator==(const LoginPayload&) const = default;
};

struct PasskeyPayload {
  std::string title{};
  std::vector<std::string> tags{};
  std::string rp_id{};
  std::string rp_name{};
  std::string user_handle{};
  std::string user_name{};
  std::string credential_id{};
  std::string private_key_pkcs8{};
  std::uint32_t sign_count = 0;
  bool operator==(const PasskeyPayload&) const = default;
};

struct ApiSecretPayload {
  std::string title{};
  std::string env = default_env();
  std::vector<std::string> tags{};
  std::string value{};
  std::string env_var{};
  InjectMode inject_mode = InjectMode::Header;
  std::optional<std::string> header_name{};
  std::optional<std::string> header_prefix{};
  std::vector<std::string> allowed_hosts{};
  RiskTier risk_tier = RiskTier::Medium;
  std::optional<std::int64_t> expires_at{};
  std::optional<std::string> previous_value{};
  std::optional<std::int64_t> rotation_grace_until{};
  std::vector<SecretHistoryEntry> history{};
  std::vector<GitRepoBinding> git_repos{};
  std::vector<PolicyRule> rules{};
  bool operator==(const ApiSecretPayload&) const = default;
};

// No "tags" and no "env"; "expires_at" is required here.
struct OAuthCredentialPayload {
  std::string title{};
  std::string provider{};
  std::string token_url{};
  std::string client_id{};
  std::vector<std::string> scopes{};
  std::string access_token{};
  std::optional<std::string> refresh_token{};
  std::int64_t expires_at = 0;
  std::vector<std::string> allowed_hosts{};
  RiskTier risk_tier = RiskTier::Medium;
  std::vector<GitRepoBinding> git_repos{};
  std::vector<PolicyRule> rules{};
  bool operator==(const OAuthCredentialPayload&) const = default;
};

struct EnvBundlePayload {
  std::string title{};
  std::string project{};
  std::string env = default_env();
  std::vector<std::string> tags{};
  std::vector<GitRepoBinding> git_repos{};
  std::vector<EnvEntry> entries{};
  bool operator==(const EnvBundlePayload&) const = default;
};

struct SshKeyPayload {
  std::string title{};
  std::vector<std::string> tags{};
  std::string algorithm{};
  std::string private_key{};
  std::string public_key{};
  std::optional<std::string> passphrase{};
  bool operator==(const SshKeyPayload&) const = default;
};

struct SecureNotePayload {
  std::string title{};
  std::vector<std::string> tags{};
  std::string markdown{};
  std::vector<CustomField> custom_fields{};
  bool operator==(const SecureNotePayload&) const = default;
};

// ---------------------------------------------------------------- the tagged payload

// In declaration order; the index of a kind is its variant index below.
enum class ItemKind : std::uint8_t { Login, Passkey, ApiSecret, OAuthCredential, EnvBundle, SshKey, SecureNote };
inline constexpr std::array<std::string_view, 7> kItemKindNames = {
    "login", "passkey", "api_secret", "oauth_credential", "env_bundle", "ssh_key", "secure_note"};
std::string_view to_string(ItemKind k) noexcept;

// The content of one vault item. Build it from any payload record
// (`ItemPayload p = LoginPayload{...};`), look inside with get_if/visit, and
// use the shared-field accessors where the kind does not matter.
//
// Texts are wiped when a payload is destroyed (best effort: a string that
// grew in place may have left an old buffer behind).
class ItemPayload {
 public:
  using Variant = std::variant<LoginPayload, PasskeyPayload, ApiSecretPayload, OAuthCredentialPayload,
                               EnvBundlePayload, SshKeyPayload, SecureNotePayload>;

  ItemPayload() = default;
  template <class P>
    requires std::constructible_from<Variant, P&&> && (!std::same_as<std::remove_cvref_t<P>, ItemPayload>)
  ItemPayload(P&& p) : v_(std::forward<P>(p)) {}  // NOLINT: implicit from a payload record
  ItemPayload(const ItemPayload&) = default;
  ItemPayload(ItemPayload&&) noexcept = default;
  ItemPayload& operator=(const ItemPayload&) = default;
  ItemPayload& operator=(ItemPayload&&) noexcept = default;
  ~ItemPayload();

  ItemKind kind() const noexcept { return static_cast<ItemKind>(v_.index()); }
  std::string_view kind_name() const noexcept { return kItemKindNames[v_.index()]; }

  Variant& value() noexcept { return v_; }
  const Variant& value() const noexcept { return v_; }
  template <class P>
  P* get_if() noexcept { return std::get_if<P>(&v_); }
  template <class P>
  const P* get_if() const noexcept { return std::get_if<P>(&v_); }
  template <class F>
  decltype(auto) visit(F&& f) { return std::visit(std::forward<F>(f), v_); }
  template <class F>
  decltype(auto) visit(F&& f) const { return std::visit(std::forward<F>(f), v_); }

  // Fields several kinds share; nullptr for kinds without them.
  const std::string& title() const noexcept;
  std::string& title() noexcept;
  const std::vector<std::string>* tags() const noexcept;                 // all but oauth_credential
  const std::string* env() const noexcept;                               // api_secret, env_bundle
  const std::vector<std::string>* allowed_hosts() const noexcept;        // api_secret, oauth_credential
  const std::vector<GitRepoBinding>* git_repos() const noexcept;         // api_secret, oauth_credential, env_bundle
  const std::vector<PolicyRule>* rules() const noexcept;                 // api_secret, oauth_credential

  // A deep copy that shares nothing with this payload.
  ItemPayload clone() const { return *this; }

  // Reply form: "kind" and every key of the record (sorted when printed).
  nlohmann::json to_json_value() const;
  // Stored form: compact, "kind" first, then the record's keys in declared order.
  common::SecureString to_bytes() const;
  void append_bytes(common::SecureString& out) const;

  // From a command's parsed arguments (a repeated key has kept its last value).
  static ReadResult<ItemPayload> from_json_value(const nlohmann::json& value);
  // From stored bytes: a repeated declared key fails, only white space may
  // follow the object.
  static ReadResult<ItemPayload> from_bytes(std::string_view bytes);
  // The same read into this payload, replacing (and wiping) what it held; after
  // a failure it holds nothing of use. Spares a vault's worth of moves where
  // the payload already has its place.
  ReadResult<void> assign_from_bytes(std::string_view bytes);

  bool operator==(const ItemPayload&) const = default;

 private:
  void wipe_texts() noexcept;

  Variant v_;
};

}  // namespace gorv::records
